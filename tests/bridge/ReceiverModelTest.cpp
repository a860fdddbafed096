#include "bridge/ReceiverModel.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ReceiverModelTest, ModelReplySelectsTheRow)
{
    const struct
    {
        const char *body; // the reply after "* "
        const char *code; // null: not bridged
        const char *dcid;
        const char *cid; // for id 0x02123456
        bool secondFamily;
        bool dualChannel;
    } cases[] = {
        {"REPORT MODEL_NAME RX9B *", "RX9B", "CCB8A40C-E139-11DF-94A5-0015C5F3F612",
         "03123456-0000-11DD-A000-02A7F1CCCCCC", false, false},
        {"REPORT MODEL_NAME RX7B *", "RX7B", "CCB8A40C-E139-11DF-94A5-0015C5F3F612",
         "03123456-0000-11DD-A000-02A7F1CCCCCC", true, false},
        {"REPORT MODEL_NAME RX9A *", "RX9A", "CCB8DB5C-E139-11DF-8A4C-0015C5F3F612",
         "04123456-0000-11DD-A000-02A7F1CCCCCC", false, true},
        {"REPORT MODEL_NAME RX7A *", "RX7A", "CCDADA2C-E139-11DF-8999-0015C5F3F612",
         "04123456-0000-11DD-A000-02A7F1CCCCCC", true, true},
        // Only the first four characters count.
        {"REPORT MODEL_NAME RX9AX-12 *", "RX9A", "CCB8DB5C-E139-11DF-8A4C-0015C5F3F612",
         "04123456-0000-11DD-A000-02A7F1CCCCCC", false, true},
        {"REPORT MODEL_NAME RX9A", "RX9A", "CCB8DB5C-E139-11DF-8A4C-0015C5F3F612",
         "04123456-0000-11DD-A000-02A7F1CCCCCC", false, true},
        {"REPORT MODEL_NAME RX5Z *", nullptr, nullptr, nullptr, false, false},
        {"REPORT MODEL_NAME rx9a *", nullptr, nullptr, nullptr, false, false},
        {"REPORT MODEL_NAME RX9", nullptr, nullptr, nullptr, false, false},
        {"REPORT MODEL_NAME RX *", nullptr, nullptr, nullptr, false, false},
        {"REPORT MODEL_NAME ", nullptr, nullptr, nullptr, false, false},
        {"REPORT MODEL_NAME", nullptr, nullptr, nullptr, false, false},
        {"", nullptr, nullptr, nullptr, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.body);
        const ReceiverModel *model = ReceiverModel::FromReply(c.body);
        if (!c.code) {
            EXPECT_EQ(model, nullptr);
            continue;
        }
        ASSERT_NE(model, nullptr);
        EXPECT_STREQ(model->code, c.code);
        EXPECT_STREQ(model->dcid, c.dcid);
        EXPECT_EQ(model->secondFamily, c.secondFamily);
        EXPECT_EQ(model->dualChannel, c.dualChannel);
        CID cid;
        model->Cid(0x02123456, cid);
        EXPECT_EQ(cid.ToText(), c.cid);
    }
}

} // namespace
