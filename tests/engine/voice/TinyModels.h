#pragma once
// Tiny ONNX graphs written at test time by python3-onnx (Debian's), for
// the runners' signature and plumbing tests.
#include <stdlib.h>

#include <string>

namespace tremvalo::testing {

// Runs a graph-building snippet with `helper`, `TensorProto` and `onnx`
// imported; the snippet leaves its graph in `g`. True when the file was
// written.
inline bool writeTinyModel(const std::string& path, const std::string& graph) {
  const std::string script =
      "import onnx\nfrom onnx import helper, TensorProto\n" + graph +
      "\nm = helper.make_model(g, opset_imports=[helper.make_opsetid('', 13)])\nm.ir_version = 8\n"
      "onnx.save(m, '" + path + "')\n";
  const std::string file = path + ".py";
  FILE* f = std::fopen(file.c_str(), "w");
  if (!f) return false;
  std::fputs(script.c_str(), f);
  std::fclose(f);
  return std::system(("/usr/bin/python3 '" + file + "' >/dev/null 2>&1").c_str()) == 0;
}

// audio [661059] → beat, downbeat: the first `count` samples of the window.
inline std::string beatsSlice(int count) {
  return "x = helper.make_tensor_value_info('audio', TensorProto.FLOAT, [661059])\n"
         "b = helper.make_tensor_value_info('beat', TensorProto.FLOAT, [" + std::to_string(count) + "])\n"
         "d = helper.make_tensor_value_info('downbeat', TensorProto.FLOAT, [" + std::to_string(count) + "])\n"
         "s = helper.make_tensor('s', TensorProto.INT64, [1], [0])\n"
         "e = helper.make_tensor('e', TensorProto.INT64, [1], [" + std::to_string(count) + "])\n"
         "g = helper.make_graph([helper.make_node('Slice', ['audio', 's', 'e'], ['beat']),"
         " helper.make_node('Slice', ['audio', 's', 'e'], ['downbeat'])], 'g', [x], [b, d], [s, e])";
}

// x [1, N] → [1, 2]: the mean level and a constant.
inline std::string speakerLevel() {
  return "x = helper.make_tensor_value_info('x', TensorProto.FLOAT, [1, 'n'])\n"
         "y = helper.make_tensor_value_info('y', TensorProto.FLOAT, [1, 2])\n"
         "one = helper.make_tensor('one', TensorProto.FLOAT, [1, 1], [1.0])\n"
         "g = helper.make_graph([helper.make_node('Abs', ['x'], ['a']),"
         " helper.make_node('ReduceMean', ['a'], ['m'], axes=[1], keepdims=1),"
         " helper.make_node('Concat', ['m', 'one'], ['y'], axis=1)], 'g', [x], [y], [one])";
}

// A signal of one dimension only: not what the speaker runner takes.
inline std::string speakerRankOne() {
  return "x = helper.make_tensor_value_info('x', TensorProto.FLOAT, ['n'])\n"
         "y = helper.make_tensor_value_info('y', TensorProto.FLOAT, ['n'])\n"
         "g = helper.make_graph([helper.make_node('Abs', ['x'], ['y'])], 'g', [x], [y])";
}

}  // namespace tremvalo::testing
