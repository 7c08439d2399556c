/* qsort and bsearch with comparison callbacks over records, numbers and
   strings. Every order is total, so that the results do not depend on how
   the C library sorts. */
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "runtime.h"

/* Sorts and searches three kinds of arrays through the C library's callbacks and prints the
   results. The records are copied from a constant table, sorted twice and then looked up by name;
   the numbers come from a fixed generator and are sorted both ways; the words are sorted as
   pointers. Each bsearch depends on the sort just before it having used a matching order. */
struct record {
  const char* name;
  int age;
  double score;
};

static const struct record people[] = {
    {"mallory", 41, 61.5}, {"alice", 30, 88.25}, {"trent", 52, 70.0}, {"bob", 30, 92.5},
    {"eve", 27, 61.5},     {"carol", 35, 88.25}, {"dave", 41, 55.0},  {"peggy", 27, 99.0},
    {"victor", 63, 70.0},  {"walter", 35, 45.75},
};
enum { PEOPLE = sizeof people / sizeof people[0] };

static int by_name(const void* a, const void* b) {
  return strcmp(((const struct record*)a)->name, ((const struct record*)b)->name);
}

/* Age up, then score down, then name. */
static int by_age_score(const void* a, const void* b) {
  const struct record* x = a;
  const struct record* y = b;
  if (x->age != y->age) return x->age < y->age ? -1 : 1;
  /* The operands are swapped in meaning here so that the higher score comes first: at age 41,
     mallory with 61.5 precedes dave with 55.0. */
  if (x->score != y->score) return x->score > y->score ? -1 : 1;
  return strcmp(x->name, y->name);
}

/* bsearch passes the key first and the element second, so the two arguments have different types:
   a plain string and a record. */
static int find_name(const void* key, const void* element) {
  return strcmp(key, ((const struct record*)element)->name);
}

static int descending(const void* a, const void* b) {
  uint32_t x = *(const uint32_t*)a, y = *(const uint32_t*)b;
  /* Gives -1, 0 or 1 without subtracting the values, which would wrap when unsigned. For 5 and 9
     it is 1, so 9 goes first. */
  return (x < y) - (x > y);
}

static int ascending(const void* a, const void* b) { return -descending(a, b); }

/* The array elements are themselves pointers, so the arguments are pointers to them and need one
   more dereference than a string. */
static int by_string(const void* a, const void* b) { return strcmp(*(char* const*)a, *(char* const*)b); }

static int by_length_then_text(const void* a, const void* b) {
  const char* x = *(char* const*)a;
  const char* y = *(char* const*)b;
  size_t lx = strlen(x), ly = strlen(y);
  if (lx != ly) return lx < ly ? -1 : 1;
  return strcmp(x, y);
}

static void print_people(const char* title, const struct record* r) {
  printf("%s:", title);
  for (int i = 0; i < PEOPLE; ++i) printf(" %s/%d/%.2f", r[i].name, r[i].age, r[i].score);
  printf("\n");
}

void sorting(void) {
  struct record list[PEOPLE];
  memcpy(list, people, sizeof list);
  qsort(list, PEOPLE, sizeof list[0], by_age_score);
  print_people("by age and score", list);
  /* The sort by name must be the last one before the searches below, because find_name assumes
     that order. */
  qsort(list, PEOPLE, sizeof list[0], by_name);
  print_people("by name", list);
  static const char* const wanted[] = {"alice", "victor", "zed", "carol", "aaron", "walter"};
  for (size_t i = 0; i < sizeof wanted / sizeof wanted[0]; ++i) {
    /* "alice" is found at index 0 and "victor" at 8; "aaron" and "zed" fall before the first name
       and after the last. */
    const struct record* r = bsearch(wanted[i], list, PEOPLE, sizeof list[0], find_name);
    if (r) printf("found %s at %d age %d\n", wanted[i], (int)(r - list), r->age);
    else printf("no %s\n", wanted[i]);
  }

  enum { N = 600 };
  static uint32_t numbers[N];
  uint64_t x = 88172645463325252u;
  for (int i = 0; i < N; ++i) {
    /* A xorshift generator with a fixed nonzero seed, so each run sorts the same numbers; zero
       would stay zero forever. */
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    numbers[i] = (uint32_t)(x % 100000);
  }
  qsort(numbers, N, sizeof numbers[0], descending);
  uint64_t check = 0;
  int ordered = 1;
  for (int i = 0; i < N; ++i) {
    /* The multiplication makes the hash depend on position as well as value; it wraps modulo 2^64. */
    check = check * 31 + numbers[i];
    if (i > 0 && numbers[i - 1] < numbers[i]) ordered = 0;
  }
  printf("numbers ordered %d first %" PRIu32 " last %" PRIu32 " check %016" PRIx64 "\n", ordered, numbers[0],
         numbers[N - 1], check);
  qsort(numbers, N, sizeof numbers[0], ascending);
  /* Taken from index 200 of the sorted array, so the search has to succeed. With duplicates
     bsearch may return any equal element, hence the test on the value and not the position. */
  uint32_t key = numbers[N / 3];
  const uint32_t* hit = bsearch(&key, numbers, N, sizeof numbers[0], ascending);
  printf("bsearch %" PRIu32 " %s\n", key, hit && *hit == key ? "found" : "missing");
  /* The numbers are remainders modulo 100000, at most 99999, so this key cannot occur. */
  uint32_t absent = 100001;
  printf("bsearch %" PRIu32 " %s\n", absent,
         bsearch(&absent, numbers, N, sizeof numbers[0], ascending) ? "found" : "missing");

  char* words[] = {"relocation", "gp", "segment", "symbol", "got", "stub", "hi16", "lo16", "a", "section"};
  enum { WORDS = sizeof words / sizeof words[0] };
  qsort(words, WORDS, sizeof words[0], by_string);
  printf("words:");
  for (int i = 0; i < WORDS; ++i) printf(" %s", words[i]);
  printf("\n");
  qsort(words, WORDS, sizeof words[0], by_length_then_text);
  printf("by length:");
  for (int i = 0; i < WORDS; ++i) printf(" %s", words[i]);
  printf("\n");
}
