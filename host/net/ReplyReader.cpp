/*
 * Pulls received bytes step by step and decodes each complete line until one answers this call's
 * id.
 */
#include "ReplyReader.h"

#include "host/net/CallFailure.h"

namespace host::net {

bool TReplyReader::Take() {
    for (;;) {
        std::string_view line;
        switch (channel_.Next(maxLineBytes_, line)) {
            case TLineChannel::TNext::None:
                return false;
            case TLineChannel::TNext::TooLong:
                throw ECallFailure{TCallFailure::LineTooLong, std::to_string(maxLineBytes_)};
            case TLineChannel::TNext::Line:
                break;
        }
        TDecodedLine decoded;
        try {
            decoded = DecodeReplyLine(line, id_, shape_);
        } catch (const EReplyTooLarge& e) {
            // Taken before raising, so the next read starts at the following line.
            channel_.Consume();
            throw ECallFailure{TCallFailure::ReplyTooLarge, e.what()};
        } catch (const EMalformedReply& e) {
            throw ECallFailure{TCallFailure::Malformed, e.what()};
        }
        // The line is only a view, so it is consumed once decoding is done with it.
        channel_.Consume();
        if (decoded.ours) {
            reply_ = std::move(decoded.reply);
            return true;
        }
    }
}

// Taking lines after each pull applies the length limit as bytes arrive; false means no reply yet.
bool TReplyReader::Drain() {
    while (channel_.Pull())
        if (Take()) return true;
    return false;
}

}  // namespace host::net
