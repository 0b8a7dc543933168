/*
 * Tracks, for each job key, how often it failed and when its wait ends by the injected clock;
 * Failed lengthens the wait, Waiting compares the clock with it, and Succeeded and KeepOnly drop
 * entries.
 */
#include "app/delivery/job_retries.h"

#include <algorithm>

namespace app {

TJobRetries::TJobRetries(std::function<Clock::time_point()> now) : FNow(std::move(now)) {}

std::chrono::seconds TJobRetries::NextWait(const platform::String& job) const {
    const auto found = FRetries.find(job);
    const int failures = found == FRetries.end() ? 0 : found->second.Failures;
    // Past 2^6 the wait is at its longest anyway; the shift stays small.
    const auto doubled = FirstWait * (1LL << std::min(failures, 6));
    // Failures 0, 1 and 3 give 5, 10 and 40 s; from 6 on, 320 s is cut to 300.
    return std::min<std::chrono::seconds>(doubled, LongestWait);
}

void TJobRetries::Failed(const platform::String& job) {
    // Taken before the count grows, so a job's first failure waits 5 s.
    const std::chrono::seconds wait = NextWait(job);
    TRetry& retry = FRetries[job];
    ++retry.Failures;
    retry.Due = FNow() + wait;
}

void TJobRetries::Succeeded(const platform::String& job) {
    FRetries.erase(job);
}

bool TJobRetries::Waiting(const platform::String& job) const {
    const auto found = FRetries.find(job);
    return found != FRetries.end() && FNow() < found->second.Due;
}

void TJobRetries::EndWaits() {
    const Clock::time_point now = FNow();
    for (auto& [job, retry] : FRetries) {
        retry.Due = std::min(retry.Due, now);
    }
}

void TJobRetries::KeepOnly(const std::set<platform::String>& pending) {
    std::erase_if(FRetries, [&](const auto& entry) { return !pending.contains(entry.first); });
}

}  // namespace app
