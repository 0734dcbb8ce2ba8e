#include "tarvikrte/_rfw/fwssys/assys/pufum.hpp"

#include <atomic>
#include <mutex>
#include "tarvikrte/_rfw/fwssys/fwcore/logging/kafura.hpp"

namespace tarvikrte::pufum {

namespace {

// The built-in feature mask: automatic cluster creation only.
enum _EFeature : unsigned {
    eAutoCreateCluster = 0x01,
    eAnonymousAddressing = 0x02,
    eSelfExtMessaging = 0x04,
    eSenderExtQueueMandatory = 0x08,
    eNegativeDispatchFilters = 0x10,
};
constexpr unsigned kBuiltinFeatures = eAutoCreateCluster;

struct Registrations {
    std::mutex m;
    std::atomic<bool> runStatePresent{false};
    std::shared_ptr<_HCSLZ> runState;
    std::atomic<bool> queryPresent{false};
    std::function<bool()> msgDisabled;
    std::atomic<long long> numKBI{0};
    const std::shared_ptr<_HCSLZ> defaultRunState = std::make_shared<_HCSLZ>();
};
Registrations& Reg() {
    static auto* r = new Registrations();  // never destroyed: asked during shut-down too
    return *r;
}

bool Feature(unsigned flag_) { return (kBuiltinFeatures & flag_) != 0; }
bool MsgFeature(unsigned flag_) { return Feature(flag_) && !_IsSubsysMsgDisabled(); }

}  // namespace

bool _IsSubsysMsgDisabled() {
    Registrations& r = Reg();
    if (!r.queryPresent.load(std::memory_order_acquire)) return false;
    std::function<bool()> q;
    {
        std::lock_guard g(r.m);
        q = r.msgDisabled;
    }
    return q && q();
}

bool _IsAutoCreateClusterEnabled() { return Feature(eAutoCreateCluster); }
bool _IsAnonymousAddressingEnabled() { return MsgFeature(eAnonymousAddressing); }
bool _IsSelfExternalMessagingEnabled() { return MsgFeature(eSelfExtMessaging); }
bool _IsSenderExternalQueueSupportMandatory() { return MsgFeature(eSenderExtQueueMandatory); }
bool _IsNegativeDispatchFiltersEnabled() {
    return _IsAnonymousAddressingEnabled() && Feature(eNegativeDispatchFilters);
}

std::shared_ptr<_HCSLZ> _HMDivCF() {
    Registrations& r = Reg();
    if (!r.runStatePresent.load(std::memory_order_acquire)) return r.defaultRunState;
    std::lock_guard g(r.m);
    return r.runState ? r.runState : r.defaultRunState;
}

void _HMDivCG(std::shared_ptr<_HCSLZ> runState_) {
    Registrations& r = Reg();
    std::shared_ptr<_HCSLZ> previous;  // released after the lock
    std::lock_guard g(r.m);
    previous = std::move(r.runState);
    r.runState = std::move(runState_);
    r.runStatePresent.store(r.runState != nullptr, std::memory_order_release);
}

void _RegisterSubsysMsgDisabledQuery(std::function<bool()> query_) {
    Registrations& r = Reg();
    std::function<bool()> previous;
    std::lock_guard g(r.m);
    previous = std::move(r.msgDisabled);
    r.msgDisabled = std::move(query_);
    r.queryPresent.store(static_cast<bool>(r.msgDisabled), std::memory_order_release);
}

long long _BookKBI(nanobind::handle wngMsg_, bool bIgnoreWng_) {
    // Printed by the early console logger whatever the log level: the interrupt is never silent.
    if (!bIgnoreWng_) kafura::_LogUrgentWarning(wngMsg_, true);
    return Reg().numKBI.fetch_add(1) + 1;
}

long long _GetNumKBI() { return Reg().numKBI.load(); }

}  // namespace tarvikrte::pufum
