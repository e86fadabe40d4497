#pragma once
// The gate in front of the three file actions. The desktop has no ad
// service: every action runs at once and the ad-privacy control never shows.

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace tembrel::platform {

struct AdsState {
    bool supported = false;
    bool ready = false;
    bool showing = false;
    bool privacyOptionsRequired = false;
    std::optional<std::string> status;  // "unavailable", "privacy-unavailable"

    bool operator==(const AdsState&) const = default;
};

class TembrelAds {
public:
    // The window event that carries a copy of the state.
    static constexpr std::string_view STATE_EVENT = "tembrel:ads-state";
    using StateListener = std::function<void(const AdsState&)>;

    struct Options {
        std::function<void()> beforeAd;  // before any advertisement or privacy screen
    };

    void addStateListener(StateListener listener);
    // Without an ad service: keeps beforeAd, sends the state event once.
    AdsState initialize(Options options);
    AdsState showPrivacyOptions() const { return state_; }
    AdsState getState() const { return state_; }

    // Runs `action` through the gate for `placement` and returns its result.
    // Without an ad service this never waits: every placement runs at once,
    // inside the user's click.
    template <class F>
    decltype(auto) run(std::string_view placement, F&& action) {
        (void)placement;
        if constexpr (std::is_constructible_v<bool, F&>) {
            if (!action) throw std::invalid_argument("An action callback is required.");
        }
        return std::forward<F>(action)();
    }

private:
    AdsState state_;
    std::function<void()> beforeAd_ = [] {};
    std::vector<StateListener> listeners_;
};

}  // namespace tembrel::platform
