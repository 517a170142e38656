// Application-server replies on their way to a data set.
#include <gtest/gtest.h>

#include <memory>

#include "Support.h"
#include "host/data/CheckResultServ.h"
#include "host/runtime/Exceptions.h"

using namespace host;

namespace {

// Checks how CheckResultServ turns an application-server reply into a data packet or an exception.
// The fixture puts a recording dialog service in place before each test and the previous one back
// afterwards, so a test can tell what was shown and how often. The second argument decides whether
// an error is shown and ends in EAbort, or travels in the text of another exception.
class ReplyCheck : public ::testing::Test {
  protected:
    void SetUp() override { previous = SetDialogService(dialogs); }
    void TearDown() override { SetDialogService(previous); }
    std::shared_ptr<datatest::FakeDialogs> dialogs = std::make_shared<datatest::FakeDialogs>();
    std::shared_ptr<IDialogService> previous;
};

TEST_F(ReplyCheck, AGoodReplyGivesItsPacketAndShowsNothing) {
    TServerReply reply;
    reply.ok = true;
    reply.packet.fields = {{"SGCIA", TFieldType::ftString, 5}};
    reply.packet.rows = {{std::string("AB")}, {std::monostate{}}};
    TDataPacket p = CheckResultServ(reply, true, 0);
    ASSERT_EQ(p.fields.size(), 1u);
    EXPECT_EQ(p.fields[0].name, "SGCIA");
    // The reply was passed as a kept object, so its rows must still be there after the call; if
    // they had been moved out, this comparison would fail.
    EXPECT_EQ(p.rows, reply.packet.rows);
    // A reply that is not kept hands its packet over whole.
    TDataPacket q = CheckResultServ(TServerReply(reply), true, 0);
    ASSERT_EQ(q.fields.size(), 1u);
    EXPECT_EQ(q.rows, reply.packet.rows);
    EXPECT_TRUE(dialogs->messages.empty());
}

TEST_F(ReplyCheck, AnErrorReplyIsShownAndEndsTheHandlerSilently) {
    TServerReply reply;
    reply.errorCode = -32000;
    reply.errorMessage = "Banco de dados indisponível.";
    EXPECT_THROW(CheckResultServ(reply, true, 0), EAbort);
    EXPECT_THROW(CheckResultServ(TServerReply(reply), true, 0), EAbort);
    ASSERT_EQ(dialogs->messages.size(), 2u);
    // The kept reply and the temporary one must lead to the same text.
    EXPECT_EQ(dialogs->messages[1].text, dialogs->messages[0].text);
    const auto& m = dialogs->messages[0];
    EXPECT_EQ(m.text, "O servidor de aplicação respondeu com erro: Banco de dados indisponível.");
    EXPECT_EQ(m.type, TMsgDlgType::mtError);
    EXPECT_EQ(m.buttons, TMsgDlgButtons{mbOK});
    EXPECT_EQ(m.helpContext, 0);
}

TEST_F(ReplyCheck, AnErrorWithoutMessageStillSaysWhatToDo) {
    TServerReply reply;
    reply.errorCode = -32603;
    EXPECT_THROW(CheckResultServ(reply, true, 0), EAbort);
    ASSERT_EQ(dialogs->messages.size(), 1u);
    // With no text from the server, the error code is what identifies the failure, so it has to
    // appear in the message.
    EXPECT_NE(dialogs->messages[0].text.find("-32603"), std::string::npos);
    EXPECT_NE(dialogs->messages[0].text.find("avise o suporte"), std::string::npos);
}

TEST_F(ReplyCheck, WithoutShowingTheMessageTravelsInTheException) {
    TServerReply reply;
    reply.errorMessage = "Método desconhecido.";
    try {
        CheckResultServ(reply, false, 0);
        FAIL();
    } catch (const EAbort&) {
        // This clause stands before the one for Exception, so an EAbort fails the test even if it
        // also counts as an Exception.
        FAIL() << "a silent exception would lose the message";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "O servidor de aplicação respondeu com erro: Método desconhecido.");
    }
    EXPECT_TRUE(dialogs->messages.empty());
}

}  // namespace
