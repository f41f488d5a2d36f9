// Reads a tokenizer.json and a JSON list of texts; prints, as one JSON
// list, the ids the reference tokenizer gives each text (special tokens of
// the template included).
//   node oracle.mjs tokenizer.json texts.json
import { readFileSync } from "node:fs";
import { Tokenizer } from "@huggingface/tokenizers";

const [tokenizerPath, textsPath] = process.argv.slice(2);
const tokenizer = new Tokenizer(JSON.parse(readFileSync(tokenizerPath, "utf8")), {});
const texts = JSON.parse(readFileSync(textsPath, "utf8"));
process.stdout.write(JSON.stringify(texts.map((t) => tokenizer.encode(t).ids)));
