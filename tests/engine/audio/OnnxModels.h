#pragma once
// Tiny ONNX models written byte by byte (protobuf wire format), so the
// runner's tests need nothing but the runtime: a signal [1, N] → [1, M]
// through one operator.
#include <cstdint>
#include <string>
#include <vector>

namespace tremvalo::testing::onnx {

inline void varint(std::string& out, uint64_t v) {
  while (v >= 0x80) {
    out += static_cast<char>((v & 0x7f) | 0x80);
    v >>= 7;
  }
  out += static_cast<char>(v);
}
inline void key(std::string& out, int field, int wire) { varint(out, static_cast<uint64_t>(field << 3 | wire)); }
inline void integer(std::string& out, int field, int64_t v) {
  key(out, field, 0);
  varint(out, static_cast<uint64_t>(v));
}
inline void bytes(std::string& out, int field, const std::string& b) {
  key(out, field, 2);
  varint(out, b.size());
  out += b;
}

constexpr int kFloat = 1, kInt64 = 7;

// A tensor type with the given dims; 0 stands for an open dimension.
inline std::string valueInfo(const std::string& name, int elemType, const std::vector<int64_t>& dims) {
  std::string shape;
  for (int64_t d : dims) {
    std::string dim;
    if (d > 0) integer(dim, 1, d);
    else bytes(dim, 2, "n");
    bytes(shape, 1, dim);
  }
  std::string tensor;
  integer(tensor, 1, elemType);
  bytes(tensor, 2, shape);
  std::string type;
  bytes(type, 1, tensor);
  std::string vi;
  bytes(vi, 1, name);
  bytes(vi, 2, type);
  return vi;
}

inline std::string floatTensor(const std::string& name, float v) {
  std::string t;
  integer(t, 2, kFloat);
  std::string raw(reinterpret_cast<const char*>(&v), sizeof v);
  bytes(t, 8, name);
  bytes(t, 9, raw);
  return t;
}

inline std::string int64Tensor(const std::string& name, const std::vector<int64_t>& values) {
  std::string t;
  integer(t, 1, static_cast<int64_t>(values.size()));
  integer(t, 2, kInt64);
  std::string raw(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(int64_t));
  bytes(t, 8, name);
  bytes(t, 9, raw);
  return t;
}

inline std::string node(const std::string& op, const std::vector<std::string>& inputs, const std::string& output) {
  std::string n;
  for (const auto& i : inputs) bytes(n, 1, i);
  bytes(n, 2, output);
  bytes(n, 4, op);
  return n;
}

inline std::string model(const std::string& graphNode, const std::vector<std::string>& initializers,
                         const std::string& input, const std::string& output) {
  std::string graph;
  bytes(graph, 1, graphNode);
  bytes(graph, 2, "g");
  for (const auto& i : initializers) bytes(graph, 5, i);
  bytes(graph, 11, input);
  bytes(graph, 12, output);
  std::string opset;
  bytes(opset, 1, "");
  integer(opset, 2, 13);
  std::string m;
  integer(m, 1, 8);
  bytes(m, 8, opset);
  bytes(m, 7, graph);
  return m;
}

// y = gain · x
inline std::string gain(float g) {
  return model(node("Mul", {"x", "k"}, "y"), {floatTensor("k", g)}, valueInfo("x", kFloat, {1, 0}),
               valueInfo("y", kFloat, {1, 0}));
}
// Pads (before, after) samples on the time axis; negative values crop.
inline std::string pad(int64_t before, int64_t after) {
  return model(node("Pad", {"x", "p"}, "y"), {int64Tensor("p", {0, before, 0, after})}, valueInfo("x", kFloat, {1, 0}),
               valueInfo("y", kFloat, {1, 0}));
}
// A signal of one dimension only: not what an enhancer takes.
inline std::string rankOne() {
  return model(node("Identity", {"x"}, "y"), {}, valueInfo("x", kFloat, {0}), valueInfo("y", kFloat, {0}));
}

}  // namespace tremvalo::testing::onnx
