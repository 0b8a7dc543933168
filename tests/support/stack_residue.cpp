#include "tests/support/stack_residue.h"

#include <sys/mman.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <stdexcept>
#include <vector>

namespace test_support {

namespace {

constexpr std::uint8_t Fill = 0xA5;
constexpr std::size_t StackSize = 64 * 1024;
// Far beyond what any login takes, even under the sanitizers: a run that takes longer hangs.
constexpr unsigned RunLimitSeconds = 30;

// The work and its input, at the same place for every run so that the only difference between
// two runs is the bytes. makecontext passes no pointer portably, hence the statics.
const TStackWork* CurrentWork = nullptr;
std::array<std::uint8_t, MaxStackWorkInput> Input;
std::size_t InputLength = 0;

void RunCurrentWork() {
    (*CurrentWork)({Input.data(), InputLength});
}

// A stack of its own for the current work, shared with the child processes that run it.
class TWorkStack {
public:
    TWorkStack()
        : FStack(
              mmap(nullptr, StackSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0)) {
        if (FStack == MAP_FAILED) {
            throw std::bad_alloc();
        }
    }
    ~TWorkStack() { munmap(FStack, StackSize); }
    TWorkStack(const TWorkStack&) = delete;
    TWorkStack& operator=(const TWorkStack&) = delete;

    // Runs the work in this process, filling the stack with one byte value before. Every run
    // starts with the same registers, so that nothing of the caller's reaches the stack through
    // the registers a function saves there.
    void Run() {
        std::memset(FStack, Fill, StackSize);
        ucontext_t context;
        getcontext(&context);
#if defined(__x86_64__)
        std::memset(&context.uc_mcontext.gregs, 0, sizeof context.uc_mcontext.gregs);
#endif
        context.uc_stack.ss_sp = FStack;
        context.uc_stack.ss_size = StackSize;
        context.uc_link = &FCaller;
        makecontext(&context, RunCurrentWork, 0);
        swapcontext(&FCaller, &context);
    }

    // Runs the work in a child process and copies the stack as it left it into left. Each child
    // starts from this process's heap as it is: the pointers the work keeps on the stack are the
    // same in every run, and only the input or chance makes the runs differ.
    void RunApart(std::vector<std::uint8_t>& left) {
        const pid_t child = fork();
        if (child < 0) {
            throw std::runtime_error("cannot fork the stack work's run");
        }
        if (child == 0) {
            alarm(RunLimitSeconds);
            Run();
            _exit(0);
        }
        int status = 0;
        if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            throw std::runtime_error("the stack work's run failed");
        }
        const auto* bytes = static_cast<const std::uint8_t*>(FStack);
        left.assign(bytes, bytes + StackSize);
    }

private:
    void* FStack;
    ucontext_t FCaller;
};

// How far below the top the work wrote: the lowest byte that no longer holds the fill value.
std::size_t DepthOf(const std::vector<std::uint8_t>& stack) {
    const auto lowest = std::find_if(stack.begin(), stack.end(), [](auto b) { return b != Fill; });
    return std::size_t(stack.end() - lowest);
}

void FillInput(std::uint8_t seed) {
    for (std::size_t i = 0; i < Input.size(); ++i) {
        Input[i] = std::uint8_t(seed + i * 37);
    }
}

}  // namespace

TStackResidue StackResidueOf(const TStackWork& work, std::size_t length) {
    if (length > Input.size()) {
        throw std::invalid_argument("the stack work's input is too long");
    }
    CurrentWork = &work;
    InputLength = length;
    TWorkStack stack;
    // This run sets the libraries up, and the loader resolves their functions, for the children.
    FillInput(0x11);
    stack.Run();
    // One input twice, then another.
    std::array<std::vector<std::uint8_t>, 3> left;
    stack.RunApart(left[0]);
    stack.RunApart(left[1]);
    FillInput(0x5D);
    stack.RunApart(left[2]);
    CurrentWork = nullptr;

    TStackResidue residue;
    for (const auto& run : left) {
        residue.depth = std::max(residue.depth, DepthOf(run));
    }
    for (std::size_t i = 0; i < StackSize; ++i) {
        if (left[0][i] != left[1][i]) {
            ++residue.varying;
        } else if (left[0][i] != left[2][i]) {
            ++residue.dependent;
        }
    }
    return residue;
}

}  // namespace test_support
