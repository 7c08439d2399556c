"""The generated C++ program of the benchmark's cxx case.

Each unit holds classes with virtual functions in an anonymous namespace,
instantiates templates both on its own types (code only it has) and on
shared ones (the same COMDAT groups in every unit), uses std::string,
std::vector and std::map, throws an exception through the frames of two
other units and catches it, has a function-local static and a global
object with a constructor, and writes one line to std::cout. The program
prints every unit's line and a checksum; nothing it prints depends on the
order in which the units' constructors run.
"""

HEADER_NAME = "bench_shapes.h"


def header_source():
    return """\
#ifndef BENCH_SHAPES_H
#define BENCH_SHAPES_H
#include <map>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace bench {

struct Shape {
    virtual ~Shape();
    virtual long area() const = 0;
    virtual std::string name() const = 0;
};

class walk_error : public std::runtime_error {
public:
    walk_error(const std::string &what, int depth) : std::runtime_error(what), depth_(depth) {}
    int depth() const { return depth_; }

private:
    int depth_;
};

// Instantiated on the same types in every unit: their code and data come
// in COMDAT groups of which the link keeps one copy.
template <typename T>
class Ledger {
public:
    void add(const std::string &key, T value) { entries_[key] += value; }
    T total() const
    {
        T sum{};
        for (const auto &e : entries_)
            sum += e.second;
        return sum;
    }
    std::size_t size() const { return entries_.size(); }

private:
    std::map<std::string, T> entries_;
};

template <typename T>
T fold(const std::vector<T> &values, T seed)
{
    for (const T &v : values)
        seed = seed * 31 + v;
    return seed;
}

extern int constructed_units;

}  // namespace bench

#endif
"""


def unit_source(i, n):
    nxt, far = (i + 1) % n, (i * 7 + 3) % n
    return f"""\
#include "{HEADER_NAME}"

#include <iostream>
#include <memory>
#include <sstream>

namespace bench {{
int walk_{nxt}(int depth);
int walk_{far}(int depth);
}}

namespace {{

class Circle : public bench::Shape {{
public:
    explicit Circle(long r) : r_(r) {{}}
    long area() const override {{ return 314 * r_ * r_ / 100; }}
    std::string name() const override {{ return "circle {i}." + std::to_string(r_); }}

private:
    long r_;
}};

class Rect : public bench::Shape {{
public:
    Rect(long w, long h) : w_(w), h_(h) {{}}
    long area() const override {{ return w_ * h_; }}
    std::string name() const override {{ return "rect {i}." + std::to_string(w_); }}

protected:
    long w_, h_;
}};

class Square final : public Rect {{
public:
    explicit Square(long s) : Rect(s, s) {{}}
    std::string name() const override {{ return "square {i}." + std::to_string(w_); }}
}};

// A type of this unit alone, so that the containers' code for it is too.
struct Record {{
    int id;
    std::string label;
    bool operator<(const Record &o) const {{ return id < o.id; }}
}};

struct Registrar {{
    Registrar() {{ ++bench::constructed_units; }}
}};
Registrar registrar;

const std::vector<std::string> &words()
{{
    static const std::vector<std::string> table = {{"alpha {i}", "beta {i}", "gamma {i}", "delta {i}"}};
    return table;
}}

}}  // namespace

namespace bench {{

int walk_{i}(int depth)
{{
    if (depth <= 0)
        throw walk_error("walk ended in unit {i}", {i});
    return {i % 97} + walk_{nxt}(depth - 1) + walk_{far}(depth - 1);
}}

unsigned entry_{i}(std::ostream &out)
{{
    std::vector<std::unique_ptr<Shape>> shapes;
    shapes.push_back(std::make_unique<Circle>({i % 7 + 1}));
    shapes.push_back(std::make_unique<Rect>({i % 5 + 2}, {i % 3 + 4}));
    shapes.push_back(std::make_unique<Square>({i % 11 + 1}));

    Ledger<long> areas;
    for (const auto &s : shapes)
        areas.add(s->name(), s->area());

    std::map<Record, std::string> records;
    for (int k = 0; k < 4; k++)
        records[Record{{{i} * 4 + k, words()[k]}}] = words()[(k + {i}) % 4];

    int caught = -1;
    try {{
        walk_{i}(3);
    }} catch (const walk_error &e) {{
        caught = e.depth();
    }}

    std::vector<long> values;
    for (const auto &r : records)
        values.push_back(static_cast<long>(r.second.size()) + r.first.id);
    std::ostringstream line;
    line << "unit {i}: " << areas.size() << " shapes, area " << areas.total()
         << ", walk stopped in unit " << caught << ", first word " << records.begin()->second;
    out << line.str() << '\\n';
    return static_cast<unsigned>(fold(values, areas.total()) ^ (caught * 2654435761u));
}}

}}  // namespace bench
"""


def main_source(n):
    decls = "".join(f"unsigned entry_{i}(std::ostream &out);\n" for i in range(n))
    entries = "".join(f"    bench::entry_{i},\n" for i in range(n))
    return f"""\
#include "{HEADER_NAME}"

#include <iostream>

namespace bench {{
{decls}
int constructed_units;
Shape::~Shape() = default;
}}

static unsigned (*const entries[{n}])(std::ostream &) = {{
{entries}}};

int main()
{{
    unsigned sum = 0;
    for (int i = 0; i < {n}; i++)
        sum = sum * 31u + entries[i](std::cout);
    std::cout << "units " << {n} << " constructed " << bench::constructed_units
              << " checksum " << sum << std::endl;
    return 0;
}}
"""
