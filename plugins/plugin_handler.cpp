/*
 * Ties the public handle to the process-wide host and makes that host's merged source list the one
 * finders see. During static initialization a factory is installed, and for each finder it makes a
 * feed that owns a handle, so the host outlives the feed. Reads of the list pass straight through
 * to the host's find interface. Listeners have a different type on each side, so each registration
 * gets a relay that the feed owns and the host calls.
 */
#include "plugins/plugin_handler.h"

#include <map>
#include <mutex>

#include "discovery/plugin_sources.h"
#include "plugins/plugin_detection.h"

using Processing::VYN::plugins::plugin_detection;

vyn_plugin_handler::vyn_plugin_handler() : owner_(plugin_detection::p_get()), host_(owner_.get()) {}

vyn_plugin_handler::~vyn_plugin_handler() = default;

namespace {

namespace mdns = vyn::reference::mdns;

// get_sources casts the host's entries to the finder's type without converting them, so both
// structs must change together.
static_assert(sizeof(mdns::plugin_source) == sizeof(VYNlib_source_t), "source entries share one layout");

// What a finder sees of the host: its merged list, with each of the
// finder's listeners relayed through a listener of the host's kind.
class host_find_feed final : public mdns::plugin_find_interface {
public:
    host_find_feed() : find_(handler_.get_find_interface()) {}
    ~host_find_feed() override {
        // The host holds raw pointers to the relays, so they are unregistered before the map frees
        // them.
        for (auto& [listener, relay] : relays_) find_->remove_changed_listener(relay.get());
    }

    void add_changed_listener(changed_listener* listener) override {
        std::lock_guard<std::mutex> hold(lock_);
        auto relay = std::make_unique<relay_listener>(listener);
        find_->add_changed_listener(relay.get());
        relays_.emplace(listener, std::move(relay));
    }
    void remove_changed_listener(changed_listener* listener) override {
        // Declared outside the locked block so that the relay outlives its map entry and is freed
        // only after the host has been told to drop it.
        std::unique_ptr<relay_listener> relay;
        {
            std::lock_guard<std::mutex> hold(lock_);
            auto it = relays_.find(listener);
            if (it == relays_.end()) return;
            relay = std::move(it->second);
            relays_.erase(it);
        }
        find_->remove_changed_listener(relay.get());
    }
    const mdns::plugin_source* get_sources(uint32_t* count) override {
        return reinterpret_cast<const mdns::plugin_source*>(find_->get_sources(count));
    }
    void release_sources() override { find_->release_sources(); }

private:
    class relay_listener final : public VYN_plugin_interface_v2::find_interface::find_changed_interface {
    public:
        explicit relay_listener(changed_listener* to) : to_(to) {}
        void changed() override { to_->changed(); }

    private:
        changed_listener* to_;
    };

    vyn_plugin_handler handler_;
    VYN_plugin_interface_v2::find_interface* find_;
    std::mutex lock_;
    // A listener added twice has two relays, and one removal takes away just one of them.
    std::multimap<changed_listener*, std::unique_ptr<relay_listener>> relays_;
};

// Finders made from now on take the host's list; each holds its own handle.
const bool feed_installed = (mdns::install_plugin_finder_factory([] {
                                 return std::shared_ptr<mdns::plugin_find_interface>(std::make_shared<host_find_feed>());
                             }),
                             true);

}  // namespace
