/*
 * Refuses a locked user a branch other than their own, comparing codes exactly; nullopt means the
 * request may go on.
 */
#include "session.h"

namespace appserver {

std::optional<RpcError> refuseBranch(const Session& session, const QString& cdFilial) {
    if (!session.locked || cdFilial == session.branch) return std::nullopt;
    const std::string_view text = wire::sessionErrorText(rpc::kBranchRefused);
    return RpcError{rpc::kBranchRefused,
                    QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))};
}

}  // namespace appserver
