#pragma once

// The local models' state object: the catalogue the application offers, the
// latest download state of each model, and the inference engine. Lock order:
// `download_states` before the assistant slot's lock; the engine's runtime
// lock before its verified identities.

#include <map>
#include <string>

#include "common/guarded.hpp"
#include "local_model/catalog.hpp"
#include "local_model/engine.hpp"
#include "local_model/status.hpp"

namespace sorvel::local_model {

struct DownloadOptions {
    // Extra trusted authorities for model downloads (PEM file); empty: the system's.
    std::string ca_file;
};

struct LocalModels {
    explicit LocalModels(ModelCatalog offered = model_catalog(), DownloadOptions options = {})
        : catalog(std::move(offered)), download(std::move(options)), runtime(catalog) {}

    const ModelCatalog catalog;
    const DownloadOptions download;
    Guarded<std::map<std::string, ModelStatus>> download_states;
    LocalRuntime runtime;
};

}  // namespace sorvel::local_model
