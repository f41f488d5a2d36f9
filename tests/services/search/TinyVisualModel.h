#pragma once
// A tiny visual-search model written at test time: python3-onnx encoders
// and a hand-written tokenizer.json, meeting the model contract.
//   image encoder: the mean B, G and R of the "image" input, each spread
//     over its own block of 256 outputs (red 0…255, green 256…511, blue
//     512…767) and scaled by 1 / (255 × 256);
//   text encoder: the sum of one row per token, where "red", "green" and
//     "blue" have ones in their colour's block and every other token zeros.
// A pure red frame thus scores 1 against "red" and 0 against the others.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <nlohmann/json.hpp>

namespace tremvalo::testing {

struct TinyModelOptions {
  int dim = 768;            // outputs of both encoders
  bool halfOutput = false;  // "embedding" as float16
  int imageSize = 32;
};

// The tokenizer: metaspace words, byte fallback, <bos> … <eos> around the text.
inline nlohmann::json tinyTokenizerJson() {
  using nlohmann::json;
  json vocab = json::object();
  int next = 0;
  for (const char* t : {"<pad>", "<eos>", "<bos>", "<unk>"}) vocab[t] = next++;
  char name[8];
  for (int b = 0; b < 256; ++b) {
    std::snprintf(name, sizeof name, "<0x%02X>", b);
    vocab[name] = next++;
  }
  const std::string m = "\xE2\x96\x81";  // ▁
  json merges = json::array();
  const auto word = [&](const std::string& w) {
    // Left to right: ▁ + first letter, then each further letter.
    std::string built = m;
    for (char c : w) {
      const std::string letter(1, c);
      if (!vocab.contains(letter)) vocab[letter] = next++;
      merges.push_back(built + " " + letter);
      built += letter;
      if (!vocab.contains(built)) vocab[built] = next++;
    }
  };
  vocab[m] = next++;
  for (const char* w : {"red", "green", "blue", "big", "cafe"}) word(w);
  json t;
  t["version"] = "1.0";
  t["added_tokens"] = json::array({json{{"id", 0}, {"content", "<pad>"}, {"special", true}},
                                   json{{"id", 1}, {"content", "<eos>"}, {"special", true}},
                                   json{{"id", 2}, {"content", "<bos>"}, {"special", true}}});
  t["normalizer"] = json{{"type", "Sequence"}, {"normalizers", json::array({json{{"type", "NFKC"}}, json{{"type", "Lowercase"}}})}};
  t["pre_tokenizer"] = json{{"type", "Metaspace"}, {"replacement", m}, {"prepend_scheme", "always"}, {"split", true}};
  t["post_processor"] = json{{"type", "TemplateProcessing"},
                             {"single", json::array({json{{"SpecialToken", {{"id", "<bos>"}, {"type_id", 0}}}},
                                                     json{{"Sequence", {{"id", "A"}, {"type_id", 0}}}},
                                                     json{{"SpecialToken", {{"id", "<eos>"}, {"type_id", 0}}}}})},
                             {"special_tokens", json{{"<bos>", {{"id", "<bos>"}, {"ids", {2}}, {"tokens", {"<bos>"}}}},
                                                     {"<eos>", {{"id", "<eos>"}, {"ids", {1}}, {"tokens", {"<eos>"}}}}}}};
  t["decoder"] = nullptr;
  t["model"] = json{{"type", "BPE"}, {"dropout", nullptr}, {"unk_token", "<unk>"}, {"continuing_subword_prefix", nullptr},
                    {"end_of_word_suffix", nullptr}, {"fuse_unk", true}, {"byte_fallback", true},
                    {"vocab", vocab}, {"merges", merges}};
  return t;
}

inline int tinyTokenId(const std::string& token) { return tinyTokenizerJson()["model"]["vocab"][token].get<int>(); }

// Writes ImageEncoder.onnx, TextEncoder.onnx and tokenizer/tokenizer.json
// into `folder`; true when python3 managed.
inline bool writeTinyVisualModel(const std::filesystem::path& folder, const TinyModelOptions& o = {}) {
  namespace fs = std::filesystem;
  fs::create_directories(folder / "tokenizer");
  const nlohmann::json tok = tinyTokenizerJson();
  std::ofstream(folder / "tokenizer" / "tokenizer.json") << tok.dump();
  const int vocabSize = static_cast<int>(tok["model"]["vocab"].size());
  std::map<std::string, int> colour{{"red", 0}, {"green", 256}, {"blue", 512}};
  std::string rows;
  for (const auto& [w, start] : colour)
    rows += "E[" + std::to_string(tok["model"]["vocab"]["\xE2\x96\x81" + w].get<int>()) + ", " + std::to_string(start) +
            ":" + std::to_string(start + 256) + "] = 1\n";
  const std::string outType = o.halfOutput ? "TensorProto.FLOAT16" : "TensorProto.FLOAT";
  const std::string castOut = o.halfOutput ? "nodes.append(helper.make_node('Cast', ['e32'], ['embedding'], to=TensorProto.FLOAT16))\n"
                                           : "nodes.append(helper.make_node('Identity', ['e32'], ['embedding']))\n";
  const std::string S = std::to_string(o.imageSize), D = std::to_string(o.dim);
  const std::string script = R"(
import numpy as np, onnx, sys
from onnx import helper, TensorProto, numpy_helper
D = )" + D + R"(
def save(g, path):
    m = helper.make_model(g, opset_imports=[helper.make_opsetid('', 13)])
    m.ir_version = 8
    onnx.save(m, path)
W = np.zeros((4, 768), dtype=np.float32)
s = 1.0 / (255.0 * 256.0)
W[2, 0:256] = s; W[1, 256:512] = s; W[0, 512:768] = s
W = W[:, :D]
nodes = [helper.make_node('Cast', ['image'], ['f'], to=TensorProto.FLOAT),
         helper.make_node('ReduceMean', ['f'], ['m'], axes=[1, 2], keepdims=0),
         helper.make_node('MatMul', ['m', 'W'], ['e32'])]
)" + castOut + R"(
g = helper.make_graph(nodes, 'image', [helper.make_tensor_value_info('image', TensorProto.UINT8, [1, )" + S + ", " + S +
                             R"(, 4])],
    [helper.make_tensor_value_info('embedding', )" + outType + R"(, [1, D])], [numpy_helper.from_array(W, 'W')])
save(g, sys.argv[1] + '/ImageEncoder.onnx')
E = np.zeros(()" + std::to_string(vocabSize) + R"(, 768), dtype=np.float32)
)" + rows + R"(E = E[:, :D]
nodes = [helper.make_node('Gather', ['E', 'tokens'], ['r'], axis=0),
         helper.make_node('ReduceSum', ['r', 'axes'], ['e32'], keepdims=0)]
)" + castOut + R"(
axes = numpy_helper.from_array(np.array([1], dtype=np.int64), 'axes')
g = helper.make_graph(nodes, 'text', [helper.make_tensor_value_info('tokens', TensorProto.INT32, [1, 64])],
    [helper.make_tensor_value_info('embedding', )" + outType + R"(, [1, D])], [numpy_helper.from_array(E, 'E'), axes])
save(g, sys.argv[1] + '/TextEncoder.onnx')
)";
  const fs::path py = folder / "make-model.py";
  std::ofstream(py) << script;
  const bool ok = std::system(("/usr/bin/python3 '" + py.string() + "' '" + folder.string() + "'").c_str()) == 0;
  fs::remove(py);
  return ok;
}

}  // namespace tremvalo::testing
