#include "tests/support/stack_residue.h"

#include <ucontext.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace test_support {

namespace {

constexpr std::uint8_t Fill = 0xA5;

// The work and its input, at the same place for every run so that the only difference between
// two runs is the bytes. makecontext passes no pointer portably, hence the statics.
const TStackWork* CurrentWork = nullptr;
std::array<std::uint8_t, MaxStackWorkInput> Input;
std::size_t InputLength = 0;

void RunCurrentWork() {
    (*CurrentWork)({Input.data(), InputLength});
}

// Runs the current work on a stack of its own, filled with one byte value before, and gives back
// the stack as the work left it. Every run starts with the same registers, so that nothing of the
// caller's reaches the stack through the registers a function saves there.
class TWorkStack {
public:
    std::vector<std::uint8_t> Run() {
        std::fill(FStack.begin(), FStack.end(), Fill);
        ucontext_t context;
        getcontext(&context);
#if defined(__x86_64__)
        std::memset(&context.uc_mcontext.gregs, 0, sizeof context.uc_mcontext.gregs);
#endif
        context.uc_stack.ss_sp = FStack.data();
        context.uc_stack.ss_size = FStack.size();
        context.uc_link = &FCaller;
        makecontext(&context, RunCurrentWork, 0);
        swapcontext(&FCaller, &context);
        return FStack;
    }

private:
    // Room for the logins' libraries and the wipe after them.
    std::vector<std::uint8_t> FStack = std::vector<std::uint8_t>(64 * 1024);
    ucontext_t FCaller;
};

// How far below the top the work wrote: the lowest byte that no longer holds the fill value.
std::size_t DepthOf(const std::vector<std::uint8_t>& stack) {
    const auto lowest = std::find_if(stack.begin(), stack.end(), [](auto b) { return b != Fill; });
    return std::size_t(stack.end() - lowest);
}

}  // namespace

TStackResidue StackResidueOf(const TStackWork& work, std::size_t length) {
    if (length > Input.size()) {
        throw std::invalid_argument("the stack work's input is too long");
    }
    CurrentWork = &work;
    InputLength = length;
    TWorkStack stack;
    TStackResidue residue;
    // The first run sets the libraries up, and the loader resolves their functions.
    stack.Run();
    std::vector<std::vector<std::uint8_t>> left;
    for (const std::uint8_t seed : {0x11, 0x5D}) {
        for (std::size_t i = 0; i < Input.size(); ++i) {
            Input[i] = std::uint8_t(seed + i * 37);
        }
        left.push_back(stack.Run());
        residue.depth = std::max(residue.depth, DepthOf(left.back()));
    }
    CurrentWork = nullptr;
    for (std::size_t i = 0; i < left[0].size(); ++i) {
        residue.dependent += left[0][i] != left[1][i];
    }
    return residue;
}

}  // namespace test_support
