#pragma once
// What a finder uses of the plug-in host: its aggregated list of sources that
// plug-ins offer, and a call whenever that list changes. The plug-in host
// installs its find interface here when it is loaded; until then there is
// none and the plug-in feed is empty.
#include <cstdint>
#include <functional>
#include <memory>

namespace vyn::reference::mdns {

struct plugin_source {
    const char* name;
    const char* url;
};

class plugin_find_interface {
public:
    class changed_listener {
    public:
        virtual ~changed_listener() = default;
        virtual void changed() = 0;
    };

    virtual ~plugin_find_interface() = default;
    virtual void add_changed_listener(changed_listener* listener) = 0;
    virtual void remove_changed_listener(changed_listener* listener) = 0;
    // The sources, or null when no plug-in lists one (count 0). A non-null
    // array stays valid until release_sources, which must follow it.
    virtual const plugin_source* get_sources(uint32_t* count) = 0;
    virtual void release_sources() = 0;
};

// The installed interface; without one, a new one from the installed factory
// (each finder then holds its own); null when neither is installed.
// Installing affects finders made later.
std::shared_ptr<plugin_find_interface> plugin_finder();
void install_plugin_finder(std::shared_ptr<plugin_find_interface> finder);
using plugin_finder_factory = std::function<std::shared_ptr<plugin_find_interface>()>;
void install_plugin_finder_factory(plugin_finder_factory factory);

}  // namespace vyn::reference::mdns
