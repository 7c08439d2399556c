// Exercises virtual calls, virtual bases, templates, the standard
// containers, streams, exceptions across files, RTTI and static objects;
// prints the same on every machine.
#include <algorithm>
#include <array>
#include <cstdio>
#include <iomanip>
#include <iostream>
#include <map>
#include <numeric>
#include <set>
#include <sstream>
#include <typeinfo>

#include "cxx.h"

namespace {

// Static objects of this file: built in order, destroyed in reverse.
struct Announcer {
  // Keeps only the pointer, so the string must outlive the object; the literals used here do.
  explicit Announcer(const char* name) : name(name) {
    registry().push_back(name);
    std::printf("construct %s\n", name);
  }
  ~Announcer() { std::printf("destroy %s\n", name); }
  const char* name;
};

Announcer first("first static");
Announcer second("second static");

const Announcer& lazy() {
  // Built on the first call, so it is absent from the registry list main prints beforehand. Having
  // been completed last in this file, it is destroyed before second and first.
  static Announcer once("function static");
  return once;
}

template <typename T, std::size_t N>
class Ring {
 public:
  // A full ring refuses the value and stays unchanged. The slot wraps: with N of 3, head_ 1 and
  // two items, the new one goes to slot 0.
  bool push(const T& v) {
    if (size_ == N) return false;
    items_[(head_ + size_++) % N] = v;
    return true;
  }
  // On an empty ring v is left as it was, which lets the caller loop until false.
  bool pop(T& v) {
    if (size_ == 0) return false;
    v = items_[head_];
    head_ = (head_ + 1) % N;
    --size_;
    return true;
  }
  std::size_t size() const { return size_; }

 private:
  std::array<T, N> items_{};
  std::size_t head_ = 0, size_ = 0;
};

template <typename T>
T total(const std::vector<T>& items) {
  // T{} sets both the starting value and the type of the running sum.
  return std::accumulate(items.begin(), items.end(), T{});
}

// Without this version strings would be run together with no commas: a, b and c give "a,b,c" here.
template <>
std::string total(const std::vector<std::string>& items) {
  std::string joined;
  for (const std::string& s : items) joined += (joined.empty() ? "" : ",") + s;
  return joined;
}

template <typename... Args>
std::string join(const Args&... args) {
  std::ostringstream s;
  ((s << args << ' '), ...);
  std::string text = s.str();
  // Every argument is followed by a space, so the last one is cut; with no arguments there is
  // nothing to cut.
  if (!text.empty()) text.pop_back();
  return text;
}

template <typename T, int R, int C>
struct Matrix {
  T m[R][C];
  template <int K>
  Matrix<T, R, K> operator*(const Matrix<T, C, K>& o) const {
    // The braces zero the result, which the loops then add to.
    Matrix<T, R, K> r{};
    for (int i = 0; i < R; ++i)
      for (int j = 0; j < K; ++j)
        for (int k = 0; k < C; ++k) r.m[i][j] += m[i][k] * o.m[k][j];
    return r;
  }
};

template <typename T>
constexpr T power(T base, unsigned e) {
  return e == 0 ? T{1} : base * power(base, e - 1);
}
// Evaluated while compiling; main prints the same power later.
static_assert(power<long long>(3, 20) == 3486784401LL);

void shapes_section() {
  std::cout << "-- shapes\n";
  auto shapes = make_shapes();
  for (const auto& s : shapes) std::cout << s->summary() << '\n';
  // Only the owning pointers move, not the shapes.
  std::sort(shapes.begin(), shapes.end(),
            [](const std::unique_ptr<Shape>& a, const std::unique_ptr<Shape>& b) { return a->area() < b->area(); });
  std::cout << "by area:";
  for (const auto& s : shapes) std::cout << ' ' << s->name();
  std::cout << '\n';
  // A pointer to a virtual member still dispatches on the object, so each shape's own perimeter
  // runs.
  double (Shape::*measure)() const = &Shape::perimeter;
  double sum = 0;
  for (const auto& s : shapes) sum += (s.get()->*measure)();
  std::cout << std::fixed << std::setprecision(4) << "perimeters " << sum << '\n';
  // The front is now the smallest shape. clone() hands over ownership, which the unique_ptr takes
  // at once.
  std::unique_ptr<Shape> copy(shapes.front()->clone());
  // Through a reference to a polymorphic class, typeid gives the type of the object itself, not
  // Shape.
  const Shape& copied = *copy;
  std::cout << "clone " << copied.name() << " typeid " << typeid(copied).name() << '\n';
  std::cout << "circles live " << Counted<Circle>::live() << " made " << Counted<Circle>::made() << '\n';
  shapes.clear();
  // The clone is outside the vector and may be a circle, so it has to go before the count is taken
  // again.
  copy.reset();
  std::cout << "circles live " << Counted<Circle>::live() << '\n';
  try {
    // Sides 1 and 2 together are shorter than 10, so no such triangle exists.
    Triangle bad(1, 2, 10);
    std::cout << "made " << bad.name() << '\n';
  } catch (const std::invalid_argument& e) {
    std::cout << "refused: " << e.what() << '\n';
  }
  // Clears only fixed; the precision of 4 stays until the streams section sets its own.
  std::cout.unsetf(std::ios::floatfield);
}

void widgets_section() {
  std::cout << "-- widgets\n";
  Button ok("ok");
  Label title("title");
  // Plain pointers to the two locals; the vector owns nothing.
  std::vector<Node*> nodes{&ok, &title};
  for (Node* n : nodes) {
    std::cout << n->describe() << " is a " << typeid(*n).name();
    // Node is a virtual base, so going down from it needs dynamic_cast; static_cast is not
    // allowed. A null result skips that part of the line.
    if (auto* d = dynamic_cast<Drawable*>(n)) std::cout << ", draws " << d->draw();
    if (auto* c = dynamic_cast<Clickable*>(n)) std::cout << ", clickable " << c->click(5, 5);
    if (auto* b = dynamic_cast<Button*>(n)) std::cout << ", button '" << b->text << "'";
    std::cout << '\n';
  }
  Drawable* d = &ok;
  Clickable* c = dynamic_cast<Clickable*>(d);  // across to the other base
  // Casting to void* gives the address of the whole object, so the two base pointers compare equal
  // even where their own addresses differ.
  std::cout << "cross cast " << (c != nullptr) << " same object "
            << (dynamic_cast<void*>(c) == dynamic_cast<void*>(d)) << '\n';
  c->click(200, 5);
  c->click(1, 1);
  std::cout << ok.describe() << " layer " << ok.layer << '\n';
  Node& as_node = title;
  try {
    // A reference cannot be null, so the failed cast throws instead.
    Button& b = dynamic_cast<Button&>(as_node);
    std::cout << "unexpected " << b.text << '\n';
  } catch (const std::bad_cast&) {
    std::cout << "bad_cast for " << as_node.label << '\n';
  }
  std::cout << "typeid equal " << (typeid(ok) == typeid(Button)) << ' ' << (typeid(title) == typeid(Button))
            << " buttons live " << Counted<Button>::live() << '\n';
}

void containers_section() {
  std::cout << "-- containers\n";
  const std::string text =
      "the linker reads the objects and the archives then the linker lays out the sections and "
      "writes the output the output holds the sections";
  std::map<std::string, int> counts;
  std::istringstream words(text);
  // A new word starts at 0 before the increment; "the" reaches 8.
  for (std::string w; words >> w;) ++counts[w];
  for (const auto& [word, n] : counts)
    if (n > 1) std::cout << std::left << std::setw(10) << word << std::right << std::setw(3) << n << '\n';
  // Sorted with the largest count first, so begin() is the most frequent word.
  std::multimap<int, std::string, std::greater<int>> by_count;
  for (const auto& [word, n] : counts) by_count.emplace(n, word);
  std::cout << "most " << by_count.begin()->second << ' ' << by_count.begin()->first << '\n';

  std::vector<int> v(20);
  std::iota(v.begin(), v.end(), -5);
  // remove_if only moves the kept values forward, and erase cuts the tail. Of -5 to 14 the six
  // multiples of 3 go, leaving 14 values that total 63.
  v.erase(std::remove_if(v.begin(), v.end(), [](int x) { return x % 3 == 0; }), v.end());
  std::reverse(v.begin(), v.end());
  std::cout << "vector";
  for (int x : v) std::cout << ' ' << x;
  std::cout << " total " << total(v) << '\n';
  std::set<std::size_t> lengths;
  for (const auto& entry : counts) lengths.insert(entry.first.size());
  std::cout << "words " << counts.size() << " lengths";
  for (std::size_t n : lengths) std::cout << ' ' << n;
  std::cout << " join " << total(std::vector<std::string>{"a", "b", "c"}) << '\n';

  Ring<std::string, 3> ring;
  // The fourth push prints 0 because the ring holds three; the pops then give one, two, three.
  for (const char* s : {"one", "two", "three", "four"}) std::cout << "push " << s << ' ' << ring.push(s) << '\n';
  std::string got;
  while (ring.pop(got)) std::cout << "pop " << got << '\n';

  std::string s = "Hello, linker world";
  s.replace(s.find("linker"), 6, "MIPS");
  // The unsigned char parameter matters: toupper is undefined for negative values.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char ch) { return std::toupper(ch); });
  std::cout << s << " len " << s.size() << " substr " << s.substr(7, 4) << '\n';
  std::cout << join("mixed", 42, 2.5, 'c', std::string("str")) << '\n';

  Matrix<long, 2, 3> a{{{1, 2, 3}, {4, 5, 6}}};
  Matrix<long, 3, 2> b{{{7, 8}, {9, 10}, {11, 12}}};
  // The shared dimension 3 is checked by the types. The first entry is 1*7 + 2*9 + 3*11 = 58.
  auto p = a * b;
  std::cout << "matrix " << p.m[0][0] << ' ' << p.m[0][1] << ' ' << p.m[1][0] << ' ' << p.m[1][1] << '\n';
}

void streams_section() {
  std::cout << "-- streams\n";
  // Base, prefix and fill stay set on the stream, so each is put back; setw applies to one value
  // only.
  std::cout << std::hex << std::showbase << 255 << ' ' << std::noshowbase << std::setw(8) << std::setfill('0')
            << 0xbeef << std::dec << std::setfill(' ') << '\n';
  std::cout << std::scientific << std::setprecision(3) << 12345.678 << ' ' << std::fixed << 0.0625 << '\n';
  std::cout.unsetf(std::ios::floatfield);
  std::cout << std::setprecision(6) << 1.0 / 3 << ' ' << 1e21 << ' ' << -0.0 << '\n';
  std::cout << std::boolalpha << true << ' ' << false << std::noboolalpha << '\n';
  std::istringstream in("12 -34 0x1f word 7.25");
  int a = 0, b = 0, c = 0;
  std::string w;
  double d = 0;
  in >> a >> b >> std::hex >> c >> std::dec >> w >> d;
  std::cout << "read " << a << ' ' << b << ' ' << c << ' ' << w << ' ' << d << '\n';
  int bad = 99;
  std::istringstream none("xyz");
  // A failed conversion stores 0, so bad does not keep its 99.
  none >> bad;
  std::cout << "failed read " << none.fail() << ' ' << bad << '\n';
}

// Positive values throw an AppError, others go to throw_int, so 3 and -4 take different handlers
// below.
void callback_throws(int v) {
  if (v > 0) throw LimitError(v);
  throw_int(v);
}

void exceptions_section() {
  std::cout << "-- exceptions\n";
  const std::vector<std::vector<std::string>> inputs{
      {"10", "20", "30"}, {"5", "x7", "9"}, {"400", "700"}, {"-"}, {}, {"-12", "4"}};
  for (const auto& items : inputs) {
    try {
      long sum = checked_sum(items, 1000);
      std::cout << "sum " << sum << '\n';
    } catch (const ParseError& e) {
      std::cout << "parse error at " << e.at() << ": " << e.what() << '\n';
    } catch (const AppError& e) {
      std::cout << e.kind() << " error " << e.code() << ": " << e.what() << '\n';
    }
  }
  try {
    checked_sum({"900", "900"}, 1000);
  } catch (const std::exception& e) {
    // Null when the exception is not an AppError, which prints "?" as the kind.
    const auto* app = dynamic_cast<const AppError*>(&e);
    std::cout << "as std::exception: " << e.what() << " kind " << (app ? app->kind() : "?") << " type "
              << typeid(e).name() << '\n';
  }
  try {
    throw_int(7);
  } catch (int v) {
    std::cout << "int " << v << '\n';
  }
  for (int v : {3, -4}) {
    try {
      throw_through(callback_throws, v);
    } catch (const AppError& e) {
      std::cout << "through callback: " << e.what() << '\n';
    } catch (...) {
      std::cout << "through callback: something else\n";
    }
  }
  try {
    wrap_and_throw("12a");
  } catch (const std::logic_error& e) {
    std::cout << e.what() << '\n';
  }
  try {
    try {
      parse_number("");
    } catch (const AppError&) {
      std::cout << "rethrowing\n";
      // Passes on the original object, so the outer handler still sees a ParseError although this
      // one caught its base.
      throw;
    }
  } catch (const ParseError& e) {
    std::cout << "rethrown " << e.kind() << ' ' << e.code() << '\n';
  }
  try {
    std::vector<int> three(3);
    // at checks the index and throws, which operator[] would not do.
    std::cout << three.at(10) << '\n';
  } catch (const std::out_of_range&) {
    std::cout << "out_of_range from at\n";
  }
  std::cout << "guards " << guards_destroyed() << '\n';
}

}  // namespace

int main() {
  std::cout << "registry:";
  // A copy, so sorting leaves the registry alone. Static objects in different files have no fixed
  // order among them, and sorting keeps the output the same.
  std::vector<std::string> seen = registry();
  std::sort(seen.begin(), seen.end());
  for (const std::string& s : seen) std::cout << " [" << s << ']';
  std::cout << '\n';
  const Announcer& once = lazy();
  std::cout << "lazy " << once.name << ' ' << (&lazy() == &once) << '\n';
  shapes_section();
  widgets_section();
  containers_section();
  streams_section();
  exceptions_section();
  std::cout << "power " << power<long long>(3, 20) << '\n';
  std::cout << "end of main" << std::endl;
  return 0;
}
