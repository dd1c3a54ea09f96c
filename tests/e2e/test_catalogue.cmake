# Writes the catalogue source of the test build: one entry for the model made
# at build time, with its real size and SHA-256.
#   cmake -DMODEL=<gguf> -DURL=<https url> -DOUT=<cpp> -P test_catalogue.cmake
file(SIZE ${MODEL} bytes)
file(SHA256 ${MODEL} digest)
get_filename_component(filename ${MODEL} NAME)
file(WRITE ${OUT}.tmp "// Generated from ${filename}; do not edit.
#include \"local_model/catalog.hpp\"

namespace sorvel::local_model {

ModelCatalog model_catalog() {
    return {ModelSpec{\"test-model\", \"Test model\", 1, ${bytes}ULL, \"${filename}\",
                      \"${digest}\", \"${URL}\"}};
}

}  // namespace sorvel::local_model
")
file(RENAME ${OUT}.tmp ${OUT})
