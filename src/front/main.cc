// Program entry: the DOS view of the host, the words, then the main sequence.
#include <string_view>

#include "front/front.h"
#include "platform/dos.h"

namespace {

// Writes the platform's reason text as one message line.
void report_reason() {
    const std::string_view reason = tavi::dos_reason();
    tavi::dos_err(reason);
    if (reason.empty() || reason.back() != '\n') tavi::dos_err("\n");
}

}  // namespace

int main(int argc, char** argv) {
    int word_count = 0;
    char** words = nullptr;
    switch (tavi::dos_start(argc, argv, &word_count, &words)) {
        case tavi::StartResult::kBadDrives:
        case tavi::StartResult::kNoMemory:
        case tavi::StartResult::kUnwritableWord:
            report_reason();
            tavi::dos_exit(1);
        case tavi::StartResult::kBlankInWord:
            report_reason();
            tavi::usage_exit(tavi::kUsageText);
        case tavi::StartResult::kOk:
            break;
    }
    tavi::dos_exit(tavi::main_sequence(word_count, words));
}
