/*
 * Assembles the application's configuration from fixed values, the running version and the
 * installed update settings, either directly or on a temporary thread with a larger stack. The
 * threaded variant runs the direct one and gets the result, or the error text, back through a job
 * on its own stack. It blocks until that thread has ended, so callers see an ordinary synchronous
 * call.
 */
#include "app/config.hpp"

#include "app/content_security_policy.hpp"
#include "updates/build_identity.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>


namespace sorvel::app {
namespace {

// The thread failure message below spells this size out as text, so change both together.
constexpr std::size_t configuration_stack_bytes = 8 * 1024 * 1024;

}  // namespace

AppConfig generate_app_context() {
    AppConfig config;
    config.product_name = "Sorvel";
    config.version = updates::running_version();
    config.identifier = "local.sorvel.postgres";
    config.description = "A PostgreSQL desktop workspace with schema-aware SQL completion";
    config.executable_name = "sorvel";
    config.start_window = command::WindowConfig{
        .label = "main",
        .page = "index.html",
        .title = "Sorvel",
        .width = 1380,
        .height = 900,
        .min_width = 900,
        .min_height = 650,
        .centred = true,
        .hidden_title = true,
    };
    config.content_security_policy = content_security_policy_text;
    config.granted_window_patterns = {"main", "project-*"};
    // The update server and its signing key are settings of the build (CMake cache variables), carried in
    // the install's share/sorvel/Sorvel-update.json so that a signed update can bring new ones.
    const auto& server = updates::installed_update_settings();
    config.updater = command::UpdaterConfig{
        .endpoint = server.endpoint,
        .public_key = server.public_key,
        .require_signed_version = true,
    };
    return config;
}

AppConfig generate_app_context_on_thread() {
    // Lives on the caller's stack while the new thread writes to it through a bare pointer; this
    // holds only because the thread is joined before the function returns.
    struct Job {
        std::optional<AppConfig> config;
        std::string failure;
    } job;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, configuration_stack_bytes);
    pthread_t thread;
    const int started = pthread_create(
        &thread, &attributes,
        [](void* argument) -> void* {
            auto* target = static_cast<Job*>(argument);
            // An exception leaving a thread's start function would terminate the process, so its
            // text is carried back in the job instead.
            try {
                target->config = generate_app_context();
            } catch (const std::exception& error) {
                target->failure = error.what();
            }
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attributes);
    if (started != 0) {
        std::fputs("unable to create thread with 8MiB stack\n", stderr);
        std::exit(101);
    }
    pthread_join(thread, nullptr);
    // The join has made the thread's writes visible here; an empty config means the catch branch
    // ran.
    if (!job.config) {
        std::fprintf(stderr, "The fixed configuration could not be built: %s\n", job.failure.c_str());
        std::exit(101);
    }
    return std::move(*job.config);
}

}  // namespace sorvel::app
