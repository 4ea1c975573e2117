#pragma once
// Which metadata elements the library consumes itself instead of handing
// them to the application. Decided by the text's first bytes alone.

// Sender side: "<qor_" except "<qor_ptz", and the library's own video,
// tally, stream, version, identify, connection and codec elements.
bool is_internal_metadata_send(const char* text);

// Receiver side: "<vyn_" except tally echo, product, format, metadata and
// capabilities; "<qor_" except "<qor_record".
bool is_internal_metadata_recv(const char* text);
