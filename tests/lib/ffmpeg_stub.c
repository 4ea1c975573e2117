/* A stand-in libavcodec: with STUB_ALL_ENTRY_POINTS it exports every entry
 * point the library looks up, else only some; its version says STUB_MAJOR. */
#define EXPORT __attribute__((visibility("default")))

/* The major version goes in bits 16 and up, as in libavcodec's own version word, with minor and
   micro left 0: a STUB_MAJOR of 60 gives 0x3C0000. */
EXPORT unsigned avcodec_version(void) { return (unsigned)STUB_MAJOR << 16; }
EXPORT void* avcodec_alloc_context3(const void* codec) { (void)codec; return 0; }
EXPORT const void* avcodec_find_decoder(int id) { (void)id; return 0; }
EXPORT void avcodec_free_context(void** c) { (void)c; }
/* Opening fails, as the lookups and allocations give null, so no decoder ever comes out of this
   stub. */
EXPORT int avcodec_open2(void* c, const void* codec, void** options) { (void)c; (void)codec; (void)options; return -1; }
#ifdef STUB_ALL_ENTRY_POINTS
/* These eight exist only with the macro; without it the five above still resolve. */
EXPORT const void* avcodec_find_decoder_by_name(const char* n) { (void)n; return 0; }
EXPORT int avcodec_receive_frame(void* c, void* f) { (void)c; (void)f; return -1; }
EXPORT int avcodec_send_packet(void* c, const void* p) { (void)c; (void)p; return -1; }
EXPORT void* avcodec_parameters_alloc(void) { return 0; }
EXPORT void avcodec_parameters_free(void** p) { (void)p; }
EXPORT int avcodec_parameters_to_context(void* c, const void* p) { (void)c; (void)p; return -1; }
EXPORT void* av_packet_alloc(void) { return 0; }
EXPORT void av_packet_free(void** p) { (void)p; }
#endif
