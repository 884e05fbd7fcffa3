/*
 * Simulates authorization sessions and privileged tool runs on a clock that advance() moves, so no
 * real time is spent waiting. scriptTool() sets how long later runs last and what happens at their
 * end. execute() books that effect on the clock, and reading from the run advances the clock far
 * enough to trigger it or to reach the deadline.
 */
#include <sim/SimPrivileges.h>

#include <algorithm>

namespace platform::sim {

void SimClock::advance(std::chrono::seconds by)
{
    now_ += by;
    // Due actions leave the list before the first one runs, so an action may book another through
    // at() without disturbing this loop. Each sees the time at the end of the whole step, not the
    // time it was booked for.
    std::vector<Due> ready;
    auto split = std::stable_partition(due_.begin(), due_.end(), [&](const Due& due) { return due.when > now_; });
    std::move(split, due_.end(), std::back_inserter(ready));
    due_.erase(split, due_.end());
    for (Due& due : ready)
        due.action();
}

void SimClock::at(std::chrono::seconds when, std::function<void()> action)
{
    if (when <= now_) {
        action();
        return;
    }
    due_.push_back({when, std::move(action)});
}

namespace {

// Its output ends when the tool does, or at the deadline, whichever the clock reaches first.
class SimToolRun final : public backend::PrivilegedToolRun {
public:
    SimToolRun(SimClock& clock, std::optional<std::chrono::seconds> endsAt) : clock_(clock), endsAt_(endsAt) {}

    std::size_t read(char*, std::size_t, std::chrono::steady_clock::time_point deadline) override
    {
        // The deadline is in real time, so only what remains of it is carried over to the
        // simulated clock, rounded up: 4.99 s left becomes 5 s, and a deadline already past
        // becomes 0.
        const auto budget = std::chrono::ceil<std::chrono::seconds>(deadline - std::chrono::steady_clock::now());
        const auto limit = clock_.now() + std::max(budget, std::chrono::seconds(0));
        const auto until = endsAt_ ? std::min(*endsAt_, limit) : limit;
        if (until > clock_.now())
            clock_.advance(until - clock_.now());
        // The end of the tool and the deadline both give zero bytes, and the buffer is left
        // untouched.
        return 0;
    }

private:
    SimClock& clock_;
    std::optional<std::chrono::seconds> endsAt_;
};

}  // namespace

void SimPrivileges::scriptTool(std::optional<std::chrono::seconds> duration, std::function<void()> effect)
{
    duration_ = duration;
    effect_ = std::move(effect);
}

OSStatus SimPrivileges::createSession()
{
    open_ = createStatus_ == 0;
    return createStatus_;
}

OSStatus SimPrivileges::requestRight(const std::string&, bool interactionAllowed)
{
    if (!open_)
        return -60008;  // no session
    if (!interactionAllowed)
        return -60007;
    ++dialogs_;
    switch (answer_) {
    case Dialog::Granted:
        return 0;
    case Dialog::Cancelled:
        return -60006;
    case Dialog::Refused:
        return -60005;
    }
    return -60005;
}

OSStatus SimPrivileges::execute(const std::string& tool, const std::vector<std::string>& arguments,
                                std::unique_ptr<backend::PrivilegedToolRun>& run)
{
    if (executeStatus_ != 0)
        return executeStatus_;
    runs_.push_back({tool, arguments});
    std::optional<std::chrono::seconds> endsAt;
    // With the clock at 10 s and a duration of 3 s, the run ends at 13 s. Without a duration it
    // has no end, reads last until their deadline, and the effect is not booked.
    if (duration_) {
        endsAt = clock_.now() + *duration_;
        if (effect_)
            clock_.at(*endsAt, effect_);
    }
    run = std::make_unique<SimToolRun>(clock_, endsAt);
    return 0;
}

void SimPrivileges::endSession(bool destroyRights)
{
    open_ = false;
    ++ended_;
    destroyed_ = destroyRights;
}

}  // namespace platform::sim
