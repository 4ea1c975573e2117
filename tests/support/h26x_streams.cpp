/*
 * Makes short test streams with the ffmpeg program and cuts them into what a decoder test needs:
 * compressed frames in file order, the source pictures and ffmpeg's own decode as reference.
 * h26x_test_stream builds a stream on first request through make, which picks a recipe, generates
 * raw video, encodes it, decodes it again and splits the resulting files. Since B-frames make
 * display order differ from file order, decode_index links each displayed picture to its
 * compressed frame. A command that fails throws, so the steps after it never run on its output.
 */
#include "support/h26x_streams.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <stdexcept>
#include <unistd.h>

namespace {

struct recipe {
    const char* codec;
    const char* pix_fmt;
    const char* encode;  // encoder options
    // Set where the encoder options ask for exact coding (-qp 0 or lossless=1), so the decode can
    // be compared with the source itself.
    bool lossless;
};

const std::map<std::string, recipe>& recipes() {
    static const std::map<std::string, recipe> r = {
        {"h264_ipp", {"h264", "yuv420p", "-c:v libx264 -bf 0 -g 5 -crf 30", false}},
        {"h264_b", {"h264", "yuv420p", "-c:v libx264 -bf 3 -b_strategy 0 -g 8 -crf 30", false}},
        {"h264_lossless", {"h264", "yuv420p", "-c:v libx264 -bf 0 -g 5 -qp 0", true}},
        {"h264_high10", {"h264", "yuv420p10le", "-c:v libx264 -profile:v high10 -bf 2 -g 5 -crf 28", false}},
        {"h264_interlaced",
         {"h264", "yuv420p", "-c:v libx264 -flags +ildct+ilme -x264-params interlaced=1:tff=1 -bf 0 -g 5",
          false}},
        {"h264_422", {"h264", "yuv422p", "-c:v libx264 -profile:v high422 -bf 0 -g 5", false}},
        {"hevc_ipp", {"hevc", "yuv420p", "-c:v libx265 -x265-params bframes=0:keyint=5:log-level=0", false}},
        {"hevc_b", {"hevc", "yuv420p", "-c:v libx265 -x265-params bframes=3:keyint=8:log-level=0", false}},
        {"hevc_lossless",
         {"hevc", "yuv420p", "-c:v libx265 -x265-params lossless=1:bframes=0:keyint=5:log-level=0", true}},
        {"hevc_main10",
         {"hevc", "yuv420p10le", "-c:v libx265 -profile:v main10 -x265-params bframes=2:keyint=5:log-level=0",
          false}},
        {"vp9", {"vp9", "yuv420p", "-c:v libvpx-vp9 -deadline realtime -g 5 -b:v 200k", false}},
    };
    return r;
}

// Both sizes are multiples of 16, the H.264 macroblock size, so the coded picture needs no
// cropping. A yuv420p picture takes 12288 + 2 * 3072 = 18432 bytes.
constexpr int stream_width = 128;
constexpr int stream_height = 96;
constexpr int stream_frames = 12;

// The streams' folder, removed when the process ends.
struct stream_folder {
    std::string path;
    stream_folder() {
        const char* t = std::getenv("TMPDIR");
        std::string tmpl = std::string(t && *t ? t : "/tmp") + "/vyn-h26x-XXXXXX";
        // mkdtemp writes the final name over the X's in tmpl, so path can only be built after it.
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("no temporary folder");
        path = tmpl + "/";
    }
    ~stream_folder() {
        if (std::system(("rm -rf '" + path + "'").c_str()) != 0) {
        }
    }
};

std::string folder() {
    static const stream_folder f;
    return f.path;
}

// The command's output is thrown away; the exception text is what tells which one failed.
void run(const std::string& command) {
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0)
        throw std::runtime_error("command failed: " + command);
}

// A file that can't be opened gives an empty vector, not an error.
std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

size_t picture_bytes(const std::string& pix_fmt, int w, int h) {
    const planar_layout l = planar_layout_of(pix_fmt);
    const size_t luma = size_t(w) * h;
    // Chroma sizes round up, so an odd width keeps its last column: width 5 with shift 1 gives (5
    // + 1) >> 1 = 3.
    const size_t chroma = size_t((w + (1 << l.shift_x) - 1) >> l.shift_x) *
                          ((h + (1 << l.shift_y) - 1) >> l.shift_y);
    return (luma + 2 * chroma) * l.bytes;
}

// A partial picture at the end is dropped. The picture size must not be zero, or the loop would
// never advance.
std::vector<std::vector<uint8_t>> split_pictures(const std::vector<uint8_t>& raw, size_t each) {
    std::vector<std::vector<uint8_t>> out;
    for (size_t at = 0; at + each <= raw.size(); at += each)
        out.emplace_back(raw.begin() + long(at), raw.begin() + long(at + each));
    return out;
}

// The unit type sits in the low five bits for H.264 (0x09 gives 9) and in the six bits below the
// top one for HEVC (0x46 >> 1 gives 35).
bool is_delimiter(const std::string& codec, uint8_t header) {
    return codec == "h264" ? (header & 0x1f) == 9 : ((header >> 1) & 63) == 35;
}

// Access units from delimiter to delimiter (the four-byte start code included).
std::vector<size_t> access_unit_offsets(const std::string& codec, const std::vector<uint8_t>& s) {
    std::vector<size_t> cuts;
    for (size_t i = 0; i + 3 < s.size(); ++i) {
        // The match is on the three-byte start code, then the cut moves back over a leading zero.
        // With zeros at 10, 11 and 12 and the one at 13, i is 11 and the cut is 10.
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1 && is_delimiter(codec, s[i + 3]))
            cuts.push_back(i > 0 && s[i - 1] == 0 ? i - 1 : i);
    }
    return cuts;
}

std::vector<std::vector<uint8_t>> split_access_units(const std::string& codec,
                                                     const std::vector<uint8_t>& s) {
    std::vector<size_t> cuts = access_unit_offsets(codec, s);
    // The end of the data closes the last unit. With no delimiter found this is the only cut and
    // the result is empty.
    cuts.push_back(s.size());
    std::vector<std::vector<uint8_t>> out;
    for (size_t k = 0; k + 1 < cuts.size(); ++k)
        out.emplace_back(s.begin() + long(cuts[k]), s.begin() + long(cuts[k + 1]));
    return out;
}

// The top byte is widened to unsigned first, since shifting 0x80 or more by 24 would not fit an
// int.
uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

std::vector<std::vector<uint8_t>> split_ivf(const std::vector<uint8_t>& s) {
    std::vector<std::vector<uint8_t>> out;
    // An IVF file starts with a 32-byte header; each frame then has a 12-byte header whose first
    // four bytes are its size.
    size_t at = 32;
    while (at + 12 <= s.size()) {
        const uint32_t n = le32(&s[at]);
        at += 12;
        // A frame cut short by the end of the file is left out.
        if (at + n > s.size()) break;
        out.emplace_back(s.begin() + long(at), s.begin() + long(at + n));
        at += n;
    }
    return out;
}

h26x_stream make(const std::string& name) {
    // An unknown name throws out_of_range here, before any command runs.
    const recipe& r = recipes().at(name);
    h26x_stream st;
    st.name = name;
    st.codec = r.codec;
    st.pix_fmt = r.pix_fmt;
    st.width = stream_width;
    st.height = stream_height;
    st.lossless = r.lossless;
    const std::string dir = folder();
    const std::string src = dir + name + ".yuv";
    const std::string size = std::to_string(st.width) + "x" + std::to_string(st.height);
    run("ffmpeg -nostdin -y -f lavfi -i testsrc2=size=" + size + ":rate=30 -frames:v " +
        std::to_string(stream_frames) + " -pix_fmt " + st.pix_fmt + " -f rawvideo " + src);
    const bool vp9 = st.codec == "vp9";
    st.file = dir + name + (vp9 ? ".ivf" : "." + st.codec);
    const std::string raw_in = "ffmpeg -nostdin -y -f rawvideo -pix_fmt " + st.pix_fmt + " -s " + size +
                               " -r 30 -i " + src + " ";
    if (vp9) {
        run(raw_in + r.encode + " -f ivf " + st.file);
    } else {
        // A raw H.264 or HEVC file has no frame table, and the splitting below looks only for
        // delimiters, so the filter puts one in front of every access unit.
        const std::string aud = st.codec == "h264" ? "h264_metadata=aud=insert" : "hevc_metadata=aud=insert";
        run(raw_in + r.encode + " -bsf:v " + aud + " -f " + st.codec + " " + st.file);
    }
    const std::string ref = dir + name + ".ref";
    run("ffmpeg -nostdin -y -i " + st.file + " -f rawvideo -pix_fmt " + st.pix_fmt + " " + ref);
    const size_t each = picture_bytes(st.pix_fmt, st.width, st.height);
    st.reference = split_pictures(read_file(ref), each);
    st.source = split_pictures(read_file(src), each);
    const std::vector<uint8_t> bytes = read_file(st.file);
    st.frames = vp9 ? split_ivf(bytes) : split_access_units(st.codec, bytes);
    if (vp9) {
        // VP9 frames are taken to be shown in file order, so picture i comes from frame i.
        for (size_t i = 0; i < st.reference.size(); ++i) st.decode_index.push_back(int(i));
    } else {
        // Which frame each displayed picture came from: ffmpeg names the
        // frame's byte position, which is where its access unit starts.
        const std::string order = dir + name + ".order";
        // Written with -o because run() discards standard output. The lines come in display order,
        // one for each picture.
        run("ffprobe -v error -show_entries frame=pkt_pos -of csv=p=0 " + st.file + " -o " + order);
        const std::vector<size_t> offsets = access_unit_offsets(st.codec, bytes);
        std::ifstream in(order);
        for (std::string line; std::getline(in, line);) {
            // A line that doesn't start with a digit has no position and adds no entry.
            if (line.empty() || line[0] < '0' || line[0] > '9') continue;
            const size_t pos = std::stoul(line);
            int index = -1;
            // A unit cut at 100 matches a reported position of 100 or 101; if no unit fits, the
            // picture gets -1.
            for (size_t k = 0; k < offsets.size(); ++k)
                if (offsets[k] == pos || offsets[k] + 1 == pos) index = int(k);  // with or without the leading zero
            st.decode_index.push_back(index);
        }
    }
    return st;
}

}  // namespace

// Changes the defaults only where the name calls for it: yuv422p10le gets two bytes per sample and
// full-height chroma.
planar_layout planar_layout_of(const std::string& pix_fmt) {
    planar_layout l;
    if (pix_fmt.find("10le") != std::string::npos) l.bytes = 2;
    if (pix_fmt.rfind("yuv422", 0) == 0) l.shift_y = 0;
    return l;
}

bool h26x_streams_available(std::string* why) {
    const bool ok = std::system("ffmpeg -hide_banner -version >/dev/null 2>&1") == 0;
    if (!ok && why) *why = "the ffmpeg program is not installed (scripts/deps installs it)";
    return ok;
}

// The lock is held while a stream is made, so two threads never build the same files at once. The
// reference stays valid because map entries don't move, and if make throws nothing is stored and
// the next call tries again.
const h26x_stream& h26x_test_stream(const std::string& name) {
    static std::mutex m;
    static std::map<std::string, h26x_stream> made;
    std::lock_guard lock(m);
    auto it = made.find(name);
    if (it == made.end()) it = made.emplace(name, make(name)).first;
    return it->second;
}

// Four UYVY bytes hold U, Y, V, Y for two pixels, so width should be even. The result is all of Y,
// then U, then V.
std::vector<uint8_t> planar_from_uyvy(const uint8_t* data, int stride, int width, int height, bool chroma_420) {
    std::vector<uint8_t> y, u, v;
    for (int r = 0; r < height; ++r) {
        const uint8_t* row = data + ptrdiff_t(r) * stride;
        for (int x = 0; x < width; ++x) y.push_back(row[2 * x + 1]);
        // For 4:2:0 the chroma of odd rows is dropped, not averaged into the row above.
        if (chroma_420 && r % 2) continue;
        for (int x = 0; x < width / 2; ++x) {
            u.push_back(row[4 * x]);
            v.push_back(row[4 * x + 2]);
        }
    }
    y.insert(y.end(), u.begin(), u.end());
    y.insert(y.end(), v.begin(), v.end());
    return y;
}
