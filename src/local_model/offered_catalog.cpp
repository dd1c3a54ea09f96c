#include "local_model/catalog.hpp"

#include <cstdio>
#include <cstdlib>

// The catalogue the application offers. Kept apart from the catalogue code so
// that a test build can link its own catalogue instead.

namespace sorvel::local_model {
namespace {

// The digests are the publishers' SHA-256 of each file at the pinned revision.
constexpr std::string_view catalog_text = R"([
  {
    "id": "qwen-coder-compact",
    "label": "Qwen2.5-Coder 1.5B \u00b7 Compact",
    "memoryGB": 8,
    "bytes": 1117320768,
    "filename": "qwen2.5-coder-1.5b-instruct-q4_k_m.gguf",
    "sha256": "cc324af070c2ecbfd324a30884d2f951a7ff756aba85cb811a6ec436933bb046",
    "url": "https://huggingface.co/Qwen/Qwen2.5-Coder-1.5B-Instruct-GGUF/resolve/f86cb2c1fa58255f8052cc32aeede1b7482d4361/qwen2.5-coder-1.5b-instruct-q4_k_m.gguf?download=true"
  },
  {
    "id": "qwen-coder-7b",
    "label": "Qwen2.5-Coder 7B \u00b7 Balanced",
    "memoryGB": 16,
    "bytes": 4683073536,
    "filename": "qwen2.5-coder-7b-instruct-q4_k_m.gguf",
    "sha256": "509287f78cb4d4cf6b3843734733b914b2c158e43e22a7f4bf5e963800894d3c",
    "url": "https://huggingface.co/Qwen/Qwen2.5-Coder-7B-Instruct-GGUF/resolve/13fb94bfda8c8cf22497dc57b78f391a9acb426a/qwen2.5-coder-7b-instruct-q4_k_m.gguf?download=true"
  },
  {
    "id": "qwen3-coder-30b",
    "label": "Qwen3-Coder 30B-A3B \u00b7 Large",
    "memoryGB": 32,
    "bytes": 17988419552,
    "filename": "Qwen3-Coder-30B-A3B-Instruct-Q4_K_M.gguf",
    "sha256": "f6050b4da22869aa3fb9d94bb3314e9fc5a027d4741c1f97761c387d6b2b2335",
    "url": "https://huggingface.co/ggml-org/Qwen3-Coder-30B-A3B-Instruct-GGUF/resolve/ef85c7f175f00be8af4e1de0c14e59ce7e5d0db3/Qwen3-Coder-30B-A3B-Instruct-Q4_K_M.gguf?download=true"
  }
])";

}  // namespace

ModelCatalog model_catalog() {
    auto catalog = parse_model_catalog(catalog_text);
    if (!catalog) {
        std::fputs("Invalid built-in model catalog\n", stderr);
        std::abort();
    }
    return std::move(*catalog);
}

}  // namespace sorvel::local_model
