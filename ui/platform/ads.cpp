/*
 * Stores the gate's listeners and callback; initialize reports the state at once, so a listener
 * must be added before it to hear.
 */
#include "ui/platform/ads.h"

namespace tembrel::platform {

void TembrelAds::addStateListener(StateListener listener) { listeners_.push_back(std::move(listener)); }

AdsState TembrelAds::initialize(Options options) {
    if (options.beforeAd) beforeAd_ = std::move(options.beforeAd);
    const AdsState copy = state_;
    for (const auto& listener : listeners_) listener(copy);
    return state_;
}

}  // namespace tembrel::platform
