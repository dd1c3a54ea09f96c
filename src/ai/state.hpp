#pragma once

// The AI providers' state objects. Lock order: none of these locks is held
// together with another, nor across a model turn.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "ai/cloud/cloud_config.hpp"
#include "ai/grants/grants.hpp"
#include "common/guarded.hpp"

namespace sorvel::ai {

// The latest settings revision and whoever waits for the next one. Running
// cloud turns hold a subscription; a save publishes and so ends them.
class RevisionFeed {
public:
    class Subscription {
    public:
        Subscription() = default;
        Subscription(std::shared_ptr<RevisionFeed> feed, std::uint64_t id) : feed_(std::move(feed)), id_(id) {}
        Subscription(Subscription&& other) noexcept : feed_(std::move(other.feed_)), id_(other.id_) {}
        Subscription& operator=(Subscription&&) = delete;
        ~Subscription() {
            if (feed_) feed_->unsubscribe(id_);
        }

    private:
        std::shared_ptr<RevisionFeed> feed_;
        std::uint64_t id_ = 0;
    };

    std::uint64_t current() const { return revision_.load(std::memory_order_acquire); }

    void publish(std::uint64_t revision) {
        std::map<std::uint64_t, std::function<void()>> woken;
        {
            std::lock_guard lock(mutex_);
            revision_.store(revision, std::memory_order_release);
            woken = subscribers_;
        }
        for (auto& [id, wake] : woken) wake();
    }

    // `wake` runs on the publishing thread after every later publish.
    static Subscription subscribe(const std::shared_ptr<RevisionFeed>& feed, std::function<void()> wake) {
        std::lock_guard lock(feed->mutex_);
        const auto id = ++feed->next_id_;
        feed->subscribers_.emplace(id, std::move(wake));
        return Subscription(feed, id);
    }

private:
    void unsubscribe(std::uint64_t id) {
        std::lock_guard lock(mutex_);
        subscribers_.erase(id);
    }

    std::atomic<std::uint64_t> revision_{0};
    std::mutex mutex_;
    std::uint64_t next_id_ = 0;
    std::map<std::uint64_t, std::function<void()>> subscribers_;
};

// The installed assistants the user approved, read from its file on first
// use, and per assistant the feed its running chats watch for a change.
struct Grants {
    std::array<std::shared_ptr<RevisionFeed>, 3> changes{
        std::make_shared<RevisionFeed>(), std::make_shared<RevisionFeed>(), std::make_shared<RevisionFeed>()};
    Guarded<std::optional<GrantSettings>> settings;
};

struct CloudSettings {
    std::optional<CloudConfig> cached;  // none until first read from ai-cloud.json
    std::optional<std::string> session_api_key;  // typed for this run only; never written
};

// The cloud AI settings: the cached file, the session key and the revision
// (0 at every start; one more per successful save).
struct CloudState {
    std::shared_ptr<RevisionFeed> revision = std::make_shared<RevisionFeed>();
    Guarded<CloudSettings> settings;
};

}  // namespace sorvel::ai
