// A small reader of the VRML 1.0 node kinds the scene writer uses (Separator, Switch, DEF/USE,
// MatrixTransform, Translation, Scale, Transform, Material, Sphere, Cylinder, Cone, Coordinate3,
// IndexedFaceSet, IndexedLineSet, Info). It walks the scene as a viewer does, composing the transforms
// (row vectors: a point p becomes p M, a transform met later acts first), and records every shape
// with the world placement and the name of the innermost definition it was reached through.
#pragma once

#include <array>
#include <cctype>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace vrml {

using M4 = std::array<double, 16>;  // row-major 4 x 4, row vectors

inline M4 identity() {
  M4 m{};
  m[0] = m[5] = m[10] = m[15] = 1;
  return m;
}
inline M4 mul(const M4& a, const M4& b) {
  M4 c{};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      for (int k = 0; k < 4; ++k) c[4 * i + j] += a[4 * i + k] * b[4 * k + j];
  return c;
}
inline std::array<double, 3> place(const M4& m, const std::array<double, 3>& p) {
  std::array<double, 3> r{};
  for (int j = 0; j < 3; ++j) r[j] = p[0] * m[j] + p[1] * m[4 + j] + p[2] * m[8 + j] + m[12 + j];
  return r;
}

struct Node {
  std::string kind, def;
  std::map<std::string, std::vector<double>> fields;  // numbers of each field, brackets flattened
  std::vector<std::shared_ptr<Node>> children;
  std::string use;  // a USE reference
};

struct Shape {
  std::string kind;   // Sphere, Cylinder, Cone, Face, Line
  std::string label;  // innermost DEF name reached through USE ("" at top level)
  M4 m;               // world transform of the shape's frame
  std::vector<double> values;                  // radius, height ...
  std::vector<std::array<double, 3>> points;   // world points of a face or line
  std::array<double, 3> colour{};
};

class Reader {
 public:
  explicit Reader(const std::string& text) : s_(text) {
    root_ = std::make_shared<Node>();
    root_->kind = "Root";
    skip();
    // The head lines begin with '#'; nodes follow.
    while (pos_ < s_.size()) {
      root_->children.push_back(node());
      skip();
    }
  }
  std::vector<Shape> walk() {
    shapes_.clear();
    State st;
    st.m = identity();
    visit(*root_, st, "");
    return shapes_;
  }
  const std::shared_ptr<Node>& root() const { return root_; }

 private:
  struct State {
    M4 m;
    std::vector<std::array<double, 3>> coords;
    std::array<double, 3> colour{};
  };

  void skip() {
    for (;;) {
      while (pos_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[pos_]))) ++pos_;
      if (pos_ < s_.size() && s_[pos_] == '#') {
        while (pos_ < s_.size() && s_[pos_] != '\n') ++pos_;
        continue;
      }
      if (pos_ < s_.size() && s_[pos_] == ',') {
        ++pos_;
        continue;
      }
      return;
    }
  }
  std::string word() {
    skip();
    const std::size_t b = pos_;
    while (pos_ < s_.size() && !std::isspace(static_cast<unsigned char>(s_[pos_])) &&
           std::string("{}[],\"").find(s_[pos_]) == std::string::npos)
      ++pos_;
    if (b == pos_) throw std::runtime_error("word expected at " + std::to_string(pos_));
    return s_.substr(b, pos_ - b);
  }
  bool at(char c) {
    skip();
    return pos_ < s_.size() && s_[pos_] == c;
  }
  void expect(char c) {
    if (!at(c)) throw std::runtime_error(std::string("expected ") + c + " at " + std::to_string(pos_));
    ++pos_;
  }
  bool number_next() {
    skip();
    if (pos_ >= s_.size()) return false;
    const char c = s_[pos_];
    return std::isdigit(static_cast<unsigned char>(c)) || c == '-' || c == '+' || c == '.';
  }
  std::shared_ptr<Node> node() {
    auto n = std::make_shared<Node>();
    std::string w = word();
    if (w == "USE") {
      n->kind = "USE";
      n->use = word();
      if (defs_.count(n->use) == 0) throw std::runtime_error("USE of undefined " + n->use);
      return n;
    }
    if (w == "DEF") {
      n->def = word();
      w = word();
    }
    n->kind = w;
    expect('{');
    while (!at('}')) {
      skip();
      const std::string f = word();
      if (f == "DEF" || f == "USE" || (std::isupper(static_cast<unsigned char>(f[0])) && f != "TRUE")) {
        pos_ -= f.size();
        n->children.push_back(node());
        continue;
      }
      std::vector<double>& v = n->fields[f];
      if (at('"')) {
        ++pos_;
        while (pos_ < s_.size() && s_[pos_] != '"') ++pos_;
        expect('"');
        continue;
      }
      const bool bracket = at('[');
      if (bracket) ++pos_;
      while (number_next()) v.push_back(std::stod(word()));
      if (bracket) expect(']');
    }
    expect('}');
    if (!n->def.empty()) defs_[n->def] = n;
    return n;
  }
  static M4 matrix_of(const Node& n) {
    M4 m = identity();
    const std::string& k = n.kind;
    auto f = [&](const char* name) -> const std::vector<double>* {
      auto it = n.fields.find(name);
      return it == n.fields.end() ? nullptr : &it->second;
    };
    if (k == "MatrixTransform") {
      const auto* v = f("matrix");
      if (!v || v->size() != 16) throw std::runtime_error("matrix needs 16 numbers");
      for (int i = 0; i < 16; ++i) m[i] = (*v)[i];
    } else if (k == "Translation" || (k == "Transform" && f("translation"))) {
      const auto* v = f("translation");
      for (int j = 0; j < 3; ++j) m[12 + j] = (*v)[j];
    } else if (k == "Scale") {
      const auto* v = f("scaleFactor");
      for (int j = 0; j < 3; ++j) m[5 * j] = (*v)[j];
    }
    return m;
  }
  void visit(const Node& n, State& st, const std::string& label) {
    const std::string& k = n.kind;
    if (k == "USE") {
      const Node& d = *defs_.at(n.use);
      visit(d, st, n.use);
      return;
    }
    if (k == "Root" || k == "Separator") {
      State inner = st;
      for (const auto& c : n.children) visit(*c, k == "Root" ? st : inner, label);
      return;
    }
    if (k == "Switch") return;  // whichChild -1: never shown
    if (k == "MatrixTransform" || k == "Translation" || k == "Scale" || k == "Transform") {
      st.m = mul(matrix_of(n), st.m);
      return;
    }
    if (k == "Material") {
      auto it = n.fields.find("diffuseColor");
      if (it != n.fields.end() && it->second.size() >= 3) st.colour = {it->second[0], it->second[1], it->second[2]};
      return;
    }
    if (k == "Coordinate3") {
      st.coords.clear();
      const auto& v = n.fields.at("point");
      for (std::size_t i = 0; i + 2 < v.size(); i += 3) st.coords.push_back({v[i], v[i + 1], v[i + 2]});
      return;
    }
    if (k == "Info") return;
    Shape sh;
    sh.kind = k;
    sh.label = label;
    sh.m = st.m;
    sh.colour = st.colour;
    if (k == "Sphere") {
      sh.values = {n.fields.at("radius").at(0)};
    } else if (k == "Cylinder") {
      sh.values = {n.fields.at("radius").at(0), n.fields.at("height").at(0)};
    } else if (k == "Cone") {
      sh.values = {n.fields.at("bottomRadius").at(0), n.fields.at("height").at(0)};
    } else if (k == "IndexedFaceSet" || k == "IndexedLineSet") {
      sh.kind = k == "IndexedFaceSet" ? "Face" : "Line";
      for (double d : n.fields.at("coordIndex")) {
        const int i = static_cast<int>(d);
        if (i < 0) {
          if (!sh.points.empty()) shapes_.push_back(sh);
          sh.points.clear();
          continue;
        }
        sh.points.push_back(place(st.m, st.coords.at(static_cast<std::size_t>(i))));
      }
      if (!sh.points.empty()) shapes_.push_back(sh);
      return;
    } else {
      throw std::runtime_error("unknown node " + k);
    }
    shapes_.push_back(sh);
  }

  std::string s_;
  std::size_t pos_ = 0;
  std::shared_ptr<Node> root_;
  std::map<std::string, std::shared_ptr<Node>> defs_;
  std::vector<Shape> shapes_;
};

}  // namespace vrml
