#pragma once
// The process-wide library context. Every long-lived object (sender,
// receiver, finder, source-list service) derives from vynlib_init and so holds
// the context; the first holder builds it (settings loaded, open-file limit
// raised) and the last one to go destroys it.
#include <memory>

#include "core/context/init_network.h"

class vynlib_init {
public:
    class context {
    public:
        context();
        ~context();
        context(const context&) = delete;
        context& operator=(const context&) = delete;

    private:
        std::shared_ptr<Processing::VYN::Plugins::Lib::network::details::init_network> network_;
    };

    // explicit_initialisation says the holder comes from VYNlib_initialize;
    // it changes nothing about how the context is held.
    explicit vynlib_init(bool explicit_initialisation = false);
    ~vynlib_init();
    vynlib_init(const vynlib_init&) = default;
    vynlib_init& operator=(const vynlib_init&) = default;

    // The living context, built when none lives. Throws what building throws.
    static std::shared_ptr<context> acquire_context();

    // How many contexts have been built in this process.
    static unsigned long long contexts_built();
    // Whether a context lives now.
    static bool context_alive();

private:
    std::shared_ptr<context> context_;
};

// Raises the soft open-file limit to the hard limit; failures are silent.
void raise_open_file_limit();
