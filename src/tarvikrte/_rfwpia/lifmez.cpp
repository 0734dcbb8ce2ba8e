#include "tarvikrte/_rfwpia/lifmez.hpp"

namespace tarvikrte {

_ZubesaSetupRunner::_ZubesaSetupRunner(nb::handle ppass_, nb::handle startOptions_, nb::handle mainXT_)
    : p_(native::OrNone(ppass_)), a_(native::OrNone(startOptions_)), m_(native::OrNone(mainXT_)) {}

_ZubesaSetupRunner::~_ZubesaSetupRunner() { _ReleasePyRefs({&p_, &a_, &m_}); }

nb::object _ZubesaSetupRunner::_bS() const { return bS_set_ ? nb::object(nb::bool_(bS_)) : nb::object(nb::none()); }

void _ZubesaSetupRunner::_CleanUp() {
    nb::object p = std::move(p_), a = std::move(a_), m = std::move(m_);
    bS_ = false;
    bS_set_ = false;
}

int _ZubesaSetupRunner::_GcTraverse(visitproc visit, void* arg) const {
    Py_VISIT(p_.ptr());
    Py_VISIT(a_.ptr());
    Py_VISIT(m_.ptr());
    return 0;
}

void _ZubesaSetupRunner::_GcClear() {
    native::GcDrop(p_);
    native::GcDrop(a_);
    native::GcDrop(m_);
}

}  // namespace tarvikrte
