// escpos-emulator: the tests' receipt printer, run by hand to look at what a client prints.
//
//   escpos-emulator (--port N | --pty) --out DIR [--state NAME] [--speed MM]
//
// Prints where it listens, then takes commands on standard input, one a line:
//   state online|offline|cover-open|paper-near-end|paper-end
//   fault none|refuse|never-read|close-mid-document|no-status|unreachable
//   completion answer|ignore|another-id
//   printing MS [paper-runs-out]   (how long each document takes to come out)
//   speed MM                       (and its rows at MM millimetres a second; 0 for none)
//   asb on|off                     (whether the model has Automatic Status Back, GS a n)
//   connections queue|one          (a connect while another is served waits, or is reset)
//   exchanges                      (prints what it has been asked and sent unasked so far)
//   quit
// and logs each document as it writes it to DIR, with when it is on paper in seconds since the
// start ("000001.png: 576x812, cut partial, printed 3.120-3.627 s").
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "tests/support/escpos_emulator.h"

namespace {

using test_support::TEscPosCompletionReply;
using test_support::TEscPosConnections;
using test_support::TEscPosEmulator;
using test_support::TEscPosExchanges;
using test_support::TEscPosFault;
using test_support::TEscPosReceived;
using test_support::TEscPosState;

// How often the command loop looks whether a signal asked it to stop.
constexpr int InputPollMs = 200;

const std::map<std::string, TEscPosState> States = {
    {"online", TEscPosState::Online},        {"offline", TEscPosState::Offline},
    {"cover-open", TEscPosState::CoverOpen}, {"paper-near-end", TEscPosState::PaperNearEnd},
    {"paper-end", TEscPosState::PaperEnd},
};

const std::map<std::string, TEscPosFault> Faults = {
    {"none", TEscPosFault::None},
    {"refuse", TEscPosFault::RefuseConnections},
    {"never-read", TEscPosFault::NeverRead},
    {"close-mid-document", TEscPosFault::CloseMidDocument},
    {"no-status", TEscPosFault::NoStatusAnswers},
    {"unreachable", TEscPosFault::Unreachable},
};

const std::map<std::string, TEscPosCompletionReply> CompletionReplies = {
    {"answer", TEscPosCompletionReply::Answer},
    {"ignore", TEscPosCompletionReply::Ignore},
    {"another-id", TEscPosCompletionReply::AnswerAnotherId},
};

const std::map<std::string, TEscPosConnections> ConnectionModes = {
    {"queue", TEscPosConnections::Queue},
    {"one", TEscPosConnections::One},
};

volatile std::sig_atomic_t Stopping = 0;

void Stop(int) {
    Stopping = 1;
}

struct TOptions {
    std::optional<int> Port;
    bool Pty = false;
    std::string Out;
    TEscPosState State = TEscPosState::Online;
    int Speed = 0;
};

const char* const Usage =
    "usage: escpos-emulator (--port N | --pty) --out DIR "
    "[--state online|offline|cover-open|paper-near-end|paper-end] [--speed MM_PER_S]\n";

// Millimetres a second up to a metre, the whole text a number.
bool Speed(const std::string& value, int& speed) {
    if (value.empty() || value.size() > 4 ||
        value.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    speed = std::stoi(value);
    return speed <= 1000;
}

std::optional<TOptions> ParseOptions(int argc, char** argv) {
    TOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--pty") {
            options.Pty = true;
            continue;
        }
        if (i + 1 >= argc) {
            return std::nullopt;
        }
        const std::string value = argv[++i];
        if (option == "--port") {
            try {
                std::size_t used = 0;
                const int port = std::stoi(value, &used);
                if (used != value.size() || port < 1 || port > 65535) {
                    return std::nullopt;
                }
                options.Port = port;
            } catch (const std::exception&) {
                return std::nullopt;
            }
        } else if (option == "--out") {
            options.Out = value;
        } else if (option == "--state" && States.contains(value)) {
            options.State = States.at(value);
        } else if (option == "--speed") {
            if (!Speed(value, options.Speed)) {
                return std::nullopt;
            }
        } else {
            return std::nullopt;
        }
    }
    if (options.Pty == options.Port.has_value() || options.Out.empty()) {
        return std::nullopt;
    }
    return options;
}

std::mutex OutputMutex;

void Say(const std::string& line) {
    std::lock_guard lock(OutputMutex);
    std::cout << line << std::endl;
}

const std::chrono::steady_clock::time_point Started = std::chrono::steady_clock::now();

std::string SecondsSinceStart(std::chrono::steady_clock::time_point at) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", std::chrono::duration<double>(at - Started).count());
    return text;
}

std::string Summary(std::size_t number, const TEscPosReceived& document) {
    const std::string name = test_support::EscPosDocumentName(number);
    std::string line = document.Image.isNull()
                           ? name + ".log: no raster"
                           : name + ".png: " + std::to_string(document.Image.width()) + "x" +
                                 std::to_string(document.Image.height());
    line += ", ";
    line += document.Cut ? document.Commands.back() : "not cut";
    return line + ", printed " + SecondsSinceStart(document.Printing.Started) + "-" +
           SecondsSinceStart(document.Printing.Finished) + " s";
}

// The milliseconds of "MS" or "MS paper-runs-out", up to a minute.
bool PrintingTime(const std::string& value, int& ms) {
    const std::string number = value.substr(0, value.find(' '));
    if (number.empty() || number.size() > 5 ||
        number.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    ms = std::stoi(number);
    const std::string rest = value.substr(number.size());
    return ms <= 60000 && (rest.empty() || rest == " paper-runs-out");
}

// "connections 3 (1 refused), status 1/2/3/4 10/4/0/10, completion 4, asb commands 1, asb
// blocks 3".
std::string Describe(const TEscPosExchanges& exchanges) {
    const auto& queries = exchanges.StatusQueries;
    return "connections " + std::to_string(exchanges.Connections) + " (" +
           std::to_string(exchanges.ConnectionsRefused) + " refused), status 1/2/3/4 " +
           std::to_string(queries[0]) + "/" + std::to_string(queries[1]) + "/" +
           std::to_string(queries[2]) + "/" + std::to_string(queries[3]) + ", completion " +
           std::to_string(exchanges.CompletionRequests) + ", asb commands " +
           std::to_string(exchanges.AsbCommands) + ", asb blocks " +
           std::to_string(exchanges.AsbBlocks);
}

// Acts on one line of standard input; false on quit.
bool Command(TEscPosEmulator& emulator, const std::string& line) {
    const std::size_t space = line.find(' ');
    const std::string verb = line.substr(0, space);
    const std::string value = space == std::string::npos ? "" : line.substr(space + 1);
    if (verb == "quit") {
        return false;
    }
    if (verb == "state" && States.contains(value)) {
        emulator.SetState(States.at(value));
        Say("state " + value);
    } else if (verb == "fault" && Faults.contains(value)) {
        emulator.SetFault(Faults.at(value));
        Say("fault " + value);
    } else if (verb == "completion" && CompletionReplies.contains(value)) {
        emulator.SetCompletionReply(CompletionReplies.at(value));
        Say("completion " + value);
    } else if (int ms = 0; verb == "printing" && PrintingTime(value, ms)) {
        const bool runsOut = value.ends_with(" paper-runs-out");
        emulator.SetPrintingTime(std::chrono::milliseconds(ms), runsOut);
        Say("printing " + std::to_string(ms) + " ms" + (runsOut ? ", the paper runs out" : ""));
    } else if (int speed = 0; verb == "speed" && Speed(value, speed)) {
        emulator.SetPrintSpeed(speed);
        Say("speed " + std::to_string(speed) + " mm/s");
    } else if (verb == "asb" && (value == "on" || value == "off")) {
        emulator.SetAsbSupported(value == "on");
        Say("asb " + value);
    } else if (verb == "connections" && ConnectionModes.contains(value)) {
        emulator.SetConnections(ConnectionModes.at(value));
        Say("connections " + value);
    } else if (line == "exchanges") {
        Say(Describe(emulator.Exchanges()));
    } else if (!line.empty()) {
        Say("unknown command \"" + line +
            "\"; try: state <online|offline|cover-open|paper-near-end|paper-end>, fault "
            "<none|refuse|never-read|close-mid-document|no-status|unreachable>, completion "
            "<answer|ignore|another-id>, printing <MS> [paper-runs-out], speed <MM>, asb "
            "<on|off>, connections <queue|one>, exchanges, quit");
    }
    return true;
}

std::string Place(const TEscPosEmulator& emulator, bool pty) {
    return pty ? "pseudo-terminal " + emulator.PtyPath()
               : "listening on 127.0.0.1:" + std::to_string(emulator.Port());
}

// Reads commands until quit, the end of the input or a signal. A pseudo-terminal closed by a
// fault comes back under a new path, which is announced.
void CommandLoop(TEscPosEmulator& emulator, bool pty) {
    std::string pending;
    std::string place = Place(emulator, pty);
    while (!Stopping) {
        if (const std::string now = Place(emulator, pty); now != place) {
            place = now;
            Say(place);
        }
        pollfd input{STDIN_FILENO, POLLIN, 0};
        if (poll(&input, 1, InputPollMs) <= 0) {
            continue;
        }
        char buffer[4096];
        const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            return;
        }
        pending.append(buffer, std::size_t(n));
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            if (!Command(emulator, line)) {
                return;
            }
        }
        if (pending.size() > sizeof buffer) {
            Say("input line too long, dropped");
            pending.clear();
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::optional<TOptions> options = ParseOptions(argc, argv);
    if (!options) {
        std::cerr << Usage;
        return 2;
    }
    std::error_code error;
    std::filesystem::create_directories(options->Out, error);
    if (error) {
        std::cerr << "escpos-emulator: cannot create " << options->Out << ": " << error.message()
                  << "\n";
        return 1;
    }
    std::signal(SIGINT, Stop);
    std::signal(SIGTERM, Stop);

    std::unique_ptr<TEscPosEmulator> emulator;
    try {
        emulator = options->Pty ? TEscPosEmulator::OnPty(options->Out)
                                : TEscPosEmulator::OnTcp(options->Out, *options->Port);
    } catch (const std::exception& failure) {
        std::cerr << "escpos-emulator: " << failure.what() << "\n";
        return 1;
    }
    emulator->SetState(options->State);
    emulator->SetPrintSpeed(options->Speed);
    emulator->OnDocument([](std::size_t number, const TEscPosReceived& document) {
        Say(Summary(number, document));
    });
    emulator->OnError([](const std::string& message) { Say("error: " + message); });
    Say(Place(*emulator, options->Pty));

    CommandLoop(*emulator, options->Pty);
    emulator.reset();
    return 0;
}
