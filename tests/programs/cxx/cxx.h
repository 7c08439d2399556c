// Declarations shared by the C++ program's files: shapes, a widget
// hierarchy with virtual bases, errors, and a template that both files
// instantiate.
#ifndef CXX_H
#define CXX_H

#include <iosfwd>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

// Counts the live objects of each class that derives from it.
template <typename T>
class Counted {
 public:
  Counted() { ++live_; ++made_; }
  // Copies must count as well, since clone() makes objects this way and the destructor counts
  // every one down; an implicit copy would let live_ fall too low.
  Counted(const Counted&) { ++live_; ++made_; }
  ~Counted() { --live_; }
  static int live() { return live_; }
  static int made() { return made_; }

 private:
  // Each T gets its own pair of counters, and inline makes them one object across all files that
  // include this header.
  static inline int live_ = 0;
  static inline int made_ = 0;
};

class Shape {
 public:
  // Virtual because shapes are deleted through pointers to Shape.
  virtual ~Shape();
  virtual double area() const = 0;
  virtual double perimeter() const = 0;
  virtual std::string name() const;
  // Returns a new object that the caller owns. Derived classes narrow the return type, so cloning
  // a known Circle needs no cast.
  virtual Shape* clone() const = 0;
  std::string summary() const;
};

class Circle : public Shape, public Counted<Circle> {
 public:
  explicit Circle(double r) : r_(r) {}
  double area() const override;
  double perimeter() const override;
  std::string name() const override { return "circle"; }
  Circle* clone() const override { return new Circle(*this); }

 private:
  double r_;
};

class Rectangle : public Shape {
 public:
  Rectangle(double w, double h) : w_(w), h_(h) {}
  double area() const override { return w_ * h_; }
  double perimeter() const override { return 2 * (w_ + h_); }
  std::string name() const override { return "rectangle"; }
  Rectangle* clone() const override { return new Rectangle(*this); }

 protected:
  double w_, h_;
};

class Square : public Rectangle {
 public:
  explicit Square(double s) : Rectangle(s, s) {}
  std::string name() const override { return "square"; }
  Square* clone() const override { return new Square(*this); }
};

// Has no name() of its own, so it reports the one from Shape.
class Triangle : public Shape {
 public:
  Triangle(double a, double b, double c);
  double area() const override;
  double perimeter() const override { return a_ + b_ + c_; }
  Triangle* clone() const override { return new Triangle(*this); }

 private:
  double a_, b_, c_;
};

std::vector<std::unique_ptr<Shape>> make_shapes();

// A diamond: Button reaches Node through both of its bases.
struct Node {
  // In the initializer, label outside the parentheses is the member and inside it is the
  // parameter.
  explicit Node(std::string label) : label(std::move(label)) {}
  virtual ~Node();
  virtual std::string describe() const;
  std::string label;
};

struct Drawable : virtual Node {
  // This Node initializer runs only when a plain Drawable is built; in a larger object the most
  // derived class initializes the virtual base, and this one is skipped.
  Drawable() : Node("drawable") {}
  virtual std::string draw() const;
  int layer = 1;
};

struct Clickable : virtual Node {
  Clickable() : Node("clickable") {}
  virtual bool click(int x, int y);
  int clicks = 0;
};

struct Button : Drawable, Clickable, Counted<Button> {
  // The virtual base is built before everything else, so the label copies text before the member
  // initializer moves it away.
  explicit Button(std::string text) : Node("button:" + text), text(std::move(text)) {}
  std::string describe() const override;
  std::string draw() const override;
  bool click(int x, int y) override;
  std::string text;
};

// Not a Clickable, so casts to that type or to Button fail. It must name Node itself, being the
// most derived class.
struct Label : Drawable {
  explicit Label(std::string text) : Node("label:" + text) {}
};

// Errors thrown by errors.cc and caught in the main file by their bases.
class AppError : public std::runtime_error {
 public:
  AppError(const std::string& what, int code) : std::runtime_error(what), code_(code) {}
  int code() const { return code_; }
  // Virtual, so a handler that catches AppError by reference still reports the kind actually
  // thrown.
  virtual std::string kind() const { return "app"; }

 private:
  int code_;
};

class ParseError : public AppError {
 public:
  // Passes code 2 to the base, while LimitError passes 3; at is kept both in the message and as a
  // number.
  ParseError(const std::string& text, std::size_t at)
      : AppError("cannot parse '" + text + "' at " + std::to_string(at), 2), at_(at) {}
  std::string kind() const override { return "parse"; }
  std::size_t at() const { return at_; }

 private:
  std::size_t at_;
};

class LimitError : public AppError {
 public:
  explicit LimitError(long value) : AppError("limit exceeded: " + std::to_string(value), 3) {}
  std::string kind() const override { return "limit"; }
};

long parse_number(const std::string& text);
long checked_sum(const std::vector<std::string>& items, long limit);
void throw_int(int v);
void throw_through(void (*callback)(int), int v);
int guards_destroyed();
void wrap_and_throw(const std::string& text);

// What the static objects of both files have seen.
std::vector<std::string>& registry();

#endif
