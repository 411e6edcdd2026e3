// The task's final outcome as recorded in the slot before the clean-up: its
// text round-trips exactly (messages keep every byte), and what is not a
// whole record is no record.
#include <string>

#include <gtest/gtest.h>

#include "job/outcome_record.h"
#include "scratch_dir.h"
#include "test_files.h"

namespace {

TEST(OutcomeRecord, TextRoundTripsEveryOutcome) {
    struct Case {
        int status;
        bool has_message, is_notice;
        std::string message;
        std::string sentence;
    } cases[] = {
        {0, false, false, "", "The task finished (status 0): the guest reported that its work is done."},
        {194, false, false, "", "The task failed (status 194): the client aborted it."},
        {-2135228412, false, false, "", ""},
        {1, true, true, "Done.\n", "The task failed (status 1): the guest reported that its work failed."},
        {3, true, false, "two\nlines\n\nand a blank one, no newline", "x"},
        {0, true, true, "", ""},
    };
    for (const Case& c : cases) {
        FINAL_OUTCOME o;
        o.status = c.status;
        o.has_message = c.has_message;
        o.is_notice = c.is_notice;
        o.message = c.message;
        o.sentence = c.sentence;
        FINAL_OUTCOME back;
        ASSERT_TRUE(parse_final_outcome(final_outcome_text(o), back)) << c.status;
        EXPECT_EQ(back.sentence, c.sentence);
        EXPECT_EQ(back.status, c.status);
        EXPECT_EQ(back.has_message, c.has_message);
        EXPECT_EQ(back.is_notice, c.is_notice);
        EXPECT_EQ(back.message, c.message);
    }
}

// A record written before the closing sentence was kept reads as before,
// without one; a sentence never spans lines, so the message stays whole.
TEST(OutcomeRecord, RecordWithoutSentenceAndSentenceOnOneLine) {
    FINAL_OUTCOME old;
    ASSERT_TRUE(parse_final_outcome("vmkarta outcome\n1\n1\n1\nResult\nready\n", old));
    EXPECT_EQ(old.status, 1);
    EXPECT_EQ(old.sentence, "");
    EXPECT_EQ(old.message, "Result\nready\n");

    FINAL_OUTCOME o;
    o.has_message = true;
    o.message = "the message\n";
    o.sentence = "two\nlines";
    FINAL_OUTCOME back;
    ASSERT_TRUE(parse_final_outcome(final_outcome_text(o), back));
    EXPECT_EQ(back.sentence, "two lines");
    EXPECT_EQ(back.message, "the message\n");
}

// The record names its task; one written by the release before, without a
// name, is read as it was, with no name.
TEST(OutcomeRecord, RecordNamesItsTaskAndOneWithoutANameIsRead) {
    FINAL_OUTCOME o;
    o.status = 3;
    o.task = "task_a_0";
    o.sentence = "The sentence.";
    std::string text = final_outcome_text(o);
    EXPECT_EQ(text.rfind("vmkarta outcome 3\ntask_a_0\n3\n", 0), 0u) << text;
    FINAL_OUTCOME back;
    ASSERT_TRUE(parse_final_outcome(text, back));
    EXPECT_EQ(back.task, "task_a_0");
    EXPECT_EQ(back.status, 3);
    EXPECT_EQ(back.sentence, "The sentence.");

    FINAL_OUTCOME unnamed;
    unnamed.task = "left over";
    ASSERT_TRUE(parse_final_outcome("vmkarta outcome 2\n7\n1\n0\nIts sentence.\nmsg\n", unnamed));
    EXPECT_EQ(unnamed.task, "");
    EXPECT_EQ(unnamed.status, 7);
    EXPECT_EQ(unnamed.sentence, "Its sentence.");
    EXPECT_EQ(unnamed.message, "msg\n");
}

TEST(OutcomeRecord, WhatIsNoWholeRecordIsRefused) {
    const char* texts[] = {
        "",
        "vmkarta outcome\n",
        "vmkarta outcome\n0\n0\n",          // the notice line is missing
        "vmkarta outcome\n0\n0\n1",          // a line without its newline
        "vmkarta outcome\nzero\n0\n0\n",
        "vmkarta outcome\n99999999999\n0\n0\n",
        "vmkarta outcome\n0\n2\n0\n",
        "something else\n0\n0\n0\n",
        "vmkarta outcome 2\n0\n0\n0\n",  // the sentence line is missing
        "vmkarta outcome 3\ntask\n0\n0\n0\n",  // the sentence line is missing
        "vmkarta outcome 3\n0\n0\n0\nsentence\n",  // the name line is missing
    };
    for (const char* t : texts) {
        FINAL_OUTCOME o;
        o.status = 42;
        EXPECT_FALSE(parse_final_outcome(t, o)) << t;
        EXPECT_EQ(o.status, 42) << "left as it was";
    }
}

TEST(OutcomeRecord, WrittenWholeIntoTheSlotAndReadBack) {
    SCRATCH_DIR scratch{"outcome_record"};
    ASSERT_TRUE(scratch.ok());
    SCOPED_CWD in(scratch.dir());
    ASSERT_TRUE(in.ok());
    FINAL_OUTCOME o;
    EXPECT_FALSE(read_final_outcome(o)) << "no record yet";
    o.status = 1;
    o.has_message = o.is_notice = true;
    o.message = "Result ready\n";
    ASSERT_TRUE(record_final_outcome(o));
    EXPECT_FALSE(exists(std::string(OUTCOME_RECORD_FILE) + ".tmp"));
    FINAL_OUTCOME back;
    ASSERT_TRUE(read_final_outcome(back));
    EXPECT_EQ(back.status, 1);
    EXPECT_EQ(back.message, "Result ready\n");
}

}  // namespace
