/* Gives line lookups two functions to find, with main calling helper. */
int counter = 1;

int helper(int x) {
  return x + counter;
}

int main(void) {
  return helper(3);
}
