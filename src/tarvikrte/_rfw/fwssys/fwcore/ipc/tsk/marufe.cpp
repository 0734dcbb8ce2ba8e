#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/marufe.hpp"

namespace tarvikrte {

namespace {
// Never destroyed (it may hold host objects); written and read with the GIL held.
std::function<bool()>& ProcessingQuery() {
    static auto* q = new std::function<bool()>();
    return *q;
}
}  // namespace

bool _AutoEnclosedThreadsBag::_IsProcessingCurPyThread() {
    std::function<bool()> q = ProcessingQuery();  // a copy: the registration may change meanwhile
    return q ? q() : false;
}

void _AutoEnclosedThreadsBag::_RegisterProcessingQuery(std::function<bool()> query_) {
    std::function<bool()> old = std::move(ProcessingQuery());
    ProcessingQuery() = std::move(query_);
}

}  // namespace tarvikrte
