// tqc_bench encode: codes raw pictures with engine A and reports the speed.
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>

#include "codecs/framework/bitrate_estimate.h"
#include "codecs/tavicor/encoder/tqc_encoder.h"
#include "command_line.h"
#include "core/cpu/cpu_features.h"
#include "core/threads/async_worker.h"
#include "file_io.h"
#include "json_line.h"
#include "picture_layouts.h"
#include "subcommands.h"
#include "via_ports.h"

namespace {

struct codec_name {
    const char* name;
    uint32_t mode;
};
constexpr codec_name codecs[] = {{"TQC0", 0}, {"TQC2", 2}, {"TQC7", 7}};

// P216 and PA16 share one code; what tells them apart is the codec mode and the third plane that
// describe sets.
uint32_t input_code_of(raw_layout l) {
    switch (l) {
        case raw_layout::uyvy: return tqc_input_uyvy;
        case raw_layout::uyva: return tqc_input_uyva;
        case raw_layout::p216:
        case raw_layout::pa16: return tqc_input_p216;
        case raw_layout::nv12: return tqc_input_nv12_buffer;
        case raw_layout::yuy2: return tqc_input_yuy2;
    }
    return 0;
}

// Copies no pixels: the planes point into base, so the raw data must outlive the returned picture.
// The offsets have to match the sizes from raw_picture_bytes.
tqc_picture describe(raw_layout l, const uint8_t* base, uint32_t w, uint32_t h) {
    tqc_picture p{};
    p.width = w;
    p.height = h;
    const uint32_t packed = ((w + 1) / 2) * 4;
    switch (l) {
        case raw_layout::uyvy:
        case raw_layout::yuy2: p.plane[0] = base, p.stride[0] = packed; break;
        // Alpha is plane 1 here, because UYVY packs luma and chroma into plane 0; PA16 has chroma
        // in plane 1 and alpha in plane 2.
        case raw_layout::uyva: p.plane[0] = base, p.stride[0] = packed, p.plane[1] = base + size_t(packed) * h, p.stride[1] = w; break;
        case raw_layout::p216:
        case raw_layout::pa16:
            p.plane[0] = base, p.stride[0] = 2 * w;
            p.plane[1] = base + size_t(2) * w * h, p.stride[1] = packed;
            if (l == raw_layout::pa16) p.plane[2] = p.plane[1] + size_t(packed) * h, p.stride[2] = 2 * w;
            break;
        // Only the start and the luma stride are given; in the raw file the chroma rows follow the
        // last luma row directly.
        case raw_layout::nv12: p.plane[0] = base, p.stride[0] = w; break;
    }
    return p;
}

// The sender's size budget for a Tavicor stream at 30000/1001 frames a second: target =
// expected bit rate / (8 fps), maximum = 4 / 3 of it.
std::pair<int32_t, int32_t> default_budget(uint32_t w, uint32_t h, uint32_t mode) {
    // The digit is the top byte, so adding mode << 24 changes only that character: mode 7 gives
    // 0x37435154, which reads "TQC7" from the low byte up.
    const uint32_t fourcc = 0x30435154u + (mode << 24);  // "TQC0" + digit
    const int64_t fps = Processing::VYN::Codecs::rounded_frames_per_second(30000, 1001);
    const int64_t bits = Processing::VYN::Codecs::estimate_bitrate(w, h, fps, fourcc);
    const int32_t target = static_cast<int32_t>(bits / (8 * fps));
    // Maximum first, target second, the order run_encode unpacks. Multiplying before dividing
    // keeps the precision: a target of 300000 bytes gives a maximum of 400000.
    return {target * 4 / 3, target};
}

}  // namespace

int run_encode(int argc, char** argv) {
    if (take_via_ports(argc, argv)) return run_encode_via_ports(argc, argv);
    const options o(argc, argv, {"size", "layout", "codec", "input", "quality", "framing", "workers", "repeat", "output"});
    const auto [w, h] = o.size("size");
    const auto layout = parse_raw_layout(o.text("layout"));
    if (!layout) throw usage_error("unknown layout '" + o.text("layout") + "'");
    const std::string codec = o.text("codec");
    const codec_name* cn = nullptr;
    for (const auto& c : codecs)
        if (codec == c.name) cn = &c;
    if (!cn) throw usage_error("unknown codec '" + codec + "'");
    const std::string quality_text = o.text_or("quality", "auto");
    const bool automatic = quality_text == "auto";
    // In automatic mode 98 is just the starting value, and the size limits set further down steer
    // it from there.
    const int32_t quality = automatic ? 98 : static_cast<int32_t>(parse_number(quality_text, "--quality", 52, 99));
    const std::string framing = o.text_or("framing", "new");
    if (framing != "new" && framing != "old") throw usage_error("bad --framing '" + framing + "'");
    const uint32_t worker_count = o.number_or("workers", 0, 0, 4);
    if (worker_count != 0 && worker_count != 4) throw usage_error("--workers must be 0 or 4");
    const uint32_t repeat = o.number_or("repeat", 1, 1, 100000);
    // The chroma of NV12 is halved in both directions, and this path takes only whole 2x2 blocks.
    if (*layout == raw_layout::nv12 && (w % 2 || h % 2)) throw usage_error("NV12 needs an even width and height");
    // Works both ways: UYVA and PA16 require TQC7, and TQC7 accepts no other layout.
    if (raw_layout_has_alpha(*layout) != (cn->mode == 7)) throw usage_error("layout " + o.text("layout") + " does not go with " + codec);

    const std::vector<uint8_t> raw = read_file(o.text("input"));
    const uint64_t picture_bytes = raw_picture_bytes(*layout, w, h);
    // The empty test is needed because 0 is a multiple of any picture size. It also guarantees at
    // least one coding, so the averages at the end never divide by zero.
    if (raw.empty() || raw.size() % picture_bytes) throw usage_error("input size is not a whole number of " + std::to_string(w) + "x" + std::to_string(h) + " pictures");
    const size_t pictures = raw.size() / picture_bytes;

    // Declared before the engine so that it is destroyed after it: the engine holds plain pointers
    // to these workers.
    std::vector<async_worker_ptr> owned;
    async_worker* workers[4] = {};
    for (uint32_t i = 0; i < worker_count; ++i) {
        owned.emplace_back(async_worker::create(true, "tqcc"));
        workers[i] = owned.back().get();
    }
    std::unique_ptr<tqc_encoder, void (*)(tqc_encoder*)> engine(tqc_encoder_create(), tqc_encoder_free);
    // CPU features sit in the low bits and the worker count starts at bit 32, so 4 workers add
    // 0x400000000. The widening cast comes first, as a 32-bit value cannot be shifted that far.
    const uint64_t flags = vyn::cpu::features() | (uint64_t(worker_count) << 32);
    // The automatic short DC is switched on only when the quality is automatic and the framing is
    // new.
    if (!engine || !tqc_encoder_init(engine.get(), w, h, quality, framing == "new", automatic && framing == "new", input_code_of(*layout), cn->mode,
                                     flags, worker_count ? workers : nullptr))
        throw usage_error("the encoder does not take " + o.text("layout") + " as " + codec);
    // With a fixed quality no size limits are set.
    if (automatic) {
        const auto [max_size, target] = default_budget(w, h, cn->mode);
        tqc_encoder_set_max_size(engine.get(), max_size);
        tqc_encoder_set_target_size(engine.get(), target);
    }

    // One buffer of the largest coded size serves all codings, so no allocation falls inside the
    // timed part.
    const size_t capacity = static_cast<size_t>(Processing::VYN::Codecs::max_compressed_size(w, h, cn->mode == 7));
    std::vector<uint8_t> out(capacity), records;
    uint64_t total_bytes = 0, coded = 0, quality_sum = 0;
    double seconds = 0;

    // One untimed coding of the first picture: the engine's buffers are touched and the workers'
    // threads run once. The engine's state (quality, rate history, predictors) is put back, so the
    // timed pictures are coded exactly as without it.
    {
        std::vector<uint8_t> state(sizeof(tqc_encoder));
        // A byte copy of the struct alone: it saves pointers but not what they point to. Restoring
        // it is valid only while coding leaves those allocations in place.
        std::memcpy(state.data(), static_cast<const void*>(engine.get()), state.size());
        const tqc_picture first = describe(*layout, raw.data(), w, h);
        // The result is not needed here, since the same picture is coded again below, where a zero
        // size is caught.
        tqc_encode_progressive(engine.get(), &first, out.data(), out.size());
        std::memcpy(static_cast<void*>(engine.get()), state.data(), state.size());
    }
    for (size_t i = 0; i < pictures; ++i) {
        const tqc_picture pic = describe(*layout, raw.data() + i * picture_bytes, w, h);
        // Engine state carries over from one repeat to the next, so under rate control the repeats
        // of a picture may differ in size and quality.
        for (uint32_t r = 0; r < repeat; ++r) {
            const auto t0 = std::chrono::steady_clock::now();
            const uint32_t n = tqc_encode_progressive(engine.get(), &pic, out.data(), out.size());
            seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            if (n == 0) throw usage_error("picture " + std::to_string(i) + " did not fit its buffer");
            total_bytes += n;
            // Read after each coding, because the engine may change its quality from picture to
            // picture.
            quality_sum += static_cast<uint32_t>(engine->quality);
            ++coded;
            // Storing only the first repeat keeps one record per input picture: 3 pictures with
            // repeat 5 make 15 codings but 3 records.
            if (r == 0) append_record(records, out.data(), n);
        }
    }
    if (o.has("output")) write_file(o.text("output"), records.data(), records.size());
    const double mpix = double(w) * h * coded / 1e6;
    // Here "pictures" counts codings, repeats included, "bytes" is their mean size rounded down,
    // and "quality" is the engine's value after the last one.
    json_line()
        .add("op", std::string("encode"))
        .add("codec", codec)
        .add("layout", std::string(raw_layout_name(*layout)))
        .add("framing", framing)
        .add("workers", static_cast<long long>(worker_count))
        .add("warmup", 1LL)
        .add("width", static_cast<long long>(w))
        .add("height", static_cast<long long>(h))
        .add("quality", static_cast<long long>(engine->quality))
        .add("mean_quality", double(quality_sum) / double(coded))
        .add("bytes", static_cast<long long>(total_bytes / coded))
        .add("pictures", static_cast<long long>(coded))
        .add("mpix_per_s", mpix / seconds)
        .add("ms_per_frame", seconds * 1000 / double(coded))
        .print();
    return 0;
}
