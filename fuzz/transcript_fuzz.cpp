// libFuzzer target: the bytes of one transcript file in a temporary home,
// through the whole day pipeline (selection, parallel reading, sessions,
// receipt lines, statement groups) and the text output.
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
    tovik::fuzz::abortOn(tovik::fuzz::checkPipeline(bytes, tree.transcript, {tree.root}, tree.window));
    return 0;
}
