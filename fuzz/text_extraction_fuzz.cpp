// libFuzzer target: the bytes of one transcript file, read by the whole
// extraction and by the lighter one of the text commands. Whatever the
// bytes, both must print the same receipts and statement.
#include <cstdint>
#include <string_view>

#include "fuzz/harness.h"
#include "fuzz/transcript_tree.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tovik::fuzz::transcriptTree();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const tovik::fuzz::TranscriptTree& tree = tovik::fuzz::transcriptTree();
    tree.write(data, size);
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    tovik::fuzz::abortOn(tovik::fuzz::checkTextExtraction(bytes, tree.transcript, {tree.root}, tree.window));
    return 0;
}
