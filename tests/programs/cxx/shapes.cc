// The shape and widget classes.
#include <cmath>
#include <cstdio>
#include <sstream>

#include "cxx.h"

namespace {
// Implements the geometry of the shapes, the text and click handling of the widgets, and a
// registry of strings that is usable during static initialisation. The registrar adds an entry at
// startup and reports the registry's size when it is destroyed.
constexpr double kPi = 3.14159265358979323846;

// Built before every object of default priority, destroyed after them.
struct Registrar {
  // The call builds the registry's static vector before this constructor finishes, so the vector
  // is destroyed after the registrar and its destructor can still read the size.
  Registrar() { registry().push_back("shapes registrar"); }
  ~Registrar();
};
__attribute__((init_priority(200))) Registrar registrar;

Registrar::~Registrar() { std::printf("destroy shapes registrar after %zu entries\n", registry().size()); }
}  // namespace

std::vector<std::string>& registry() {
  static std::vector<std::string> entries;
  return entries;
}

Shape::~Shape() = default;

std::string Shape::name() const { return "shape"; }

std::string Shape::summary() const {
  std::ostringstream s;
  s.setf(std::ios::fixed);
  s.precision(3);
  s << name() << " area " << area() << " perimeter " << perimeter();
  return s.str();
}

double Circle::area() const { return kPi * r_ * r_; }
double Circle::perimeter() const { return 2 * kPi * r_; }

Triangle::Triangle(double a, double b, double c) : a_(a), b_(b), c_(c) {
  // Flat triangles fail too: 1, 2, 3 is refused because 1 + 2 <= 3. Passing all three tests also
  // implies that each side is positive.
  if (a + b <= c || a + c <= b || b + c <= a) throw std::invalid_argument("not a triangle");
}

double Triangle::area() const {
  double s = perimeter() / 2;
  // Heron's formula: sides 3, 4, 5 give s = 6 and sqrt(6 * 3 * 2 * 1) = 6.
  return std::sqrt(s * (s - a_) * (s - b_) * (s - c_));
}

std::vector<std::unique_ptr<Shape>> make_shapes() {
  std::vector<std::unique_ptr<Shape>> shapes;
  shapes.emplace_back(new Circle(1.5));
  shapes.emplace_back(new Rectangle(2, 4.5));
  shapes.emplace_back(new Square(3));
  shapes.emplace_back(new Triangle(3, 4, 5));
  shapes.emplace_back(new Circle(0.5));
  shapes.emplace_back(new Triangle(7, 8, 9));
  return shapes;
}

Node::~Node() = default;

std::string Node::describe() const { return "node " + label; }

std::string Drawable::draw() const { return "[" + label + " on layer " + std::to_string(layer) + "]"; }

bool Clickable::click(int x, int y) {
  ++clicks;
  return x >= 0 && y >= 0;
}

std::string Button::describe() const {
  return "button '" + text + "' clicked " + std::to_string(clicks) + " times";
}

std::string Button::draw() const { return "<" + text + ">" + Drawable::draw(); }

bool Button::click(int x, int y) {
  // The base call comes first because it counts the click even when the point is outside: (120, 5)
  // raises clicks but leaves layer alone.
  bool inside = Clickable::click(x, y) && x < 100 && y < 30;
  if (inside) layer++;
  return inside;
}
