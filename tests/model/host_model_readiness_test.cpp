// Readiness: one probe at a time, asked of the computer's status; a probe
// that hangs keeps the facts unknown (still checking, or the previous answer)
// and its late answer is taken; results tell observers only when they change.

#include <gtest/gtest.h>

#include "support/model_harness.hpp"

namespace vestrel::test {
namespace {

using Property = HostModel::Property;

class HostModelReadiness : public ::testing::Test {
protected:
    void SetUp() override {
        harness.facts->holdProbes = true;
        harness.facts->readinessFacts = Readiness{std::nullopt, true, true, true};
        model = harness.makeModel();
    }
    // Answers the held probes, then hands the answers to the model.
    void finishProbes() {
        harness.facts->finishProbes();
        harness.runMain();
    }

    ModelHarness harness;
    std::shared_ptr<HostModel> model;
};

TEST_F(HostModelReadiness, OneRunAtATimeAndCallsDuringItAreNotQueued) {
    model->start();  // start-up's own check is the first run
    EXPECT_TRUE(model->checkingReadiness());
    EXPECT_FALSE(model->readiness());
    model->checkReadiness();
    harness.screenChanges->fire();  // the screens changing asks for one too
    harness.runMain();
    EXPECT_TRUE(model->checkingReadiness());
    EXPECT_EQ(harness.facts->probes, 1);

    finishProbes();
    EXPECT_FALSE(model->checkingReadiness());
    EXPECT_EQ(model->readiness(), harness.facts->readinessFacts);
    EXPECT_EQ(harness.facts->probes, 1) << "the calls during the run were not repeated";

    model->checkReadiness();
    EXPECT_EQ(harness.facts->probes, 2) << "the next call runs again";
}

TEST_F(HostModelReadiness, AHangingProbeKeepsTheFactsUnknownAndItsLateAnswerCounts) {
    model->checkReadiness();
    harness.advance(std::chrono::minutes(1));
    EXPECT_TRUE(model->checkingReadiness()) << "shown as still checking";
    EXPECT_FALSE(model->readiness()) << "no made-up answer, such as no display";
    model->checkReadiness();
    EXPECT_EQ(harness.facts->probes, 1) << "never a second probe beside the hung one";

    finishProbes();  // late, but an answer
    EXPECT_EQ(model->readiness(), harness.facts->readinessFacts);
    EXPECT_FALSE(model->checkingReadiness());

    // A later probe that hangs shows the previous answer meanwhile.
    model->checkReadiness();
    harness.advance(std::chrono::minutes(1));
    EXPECT_EQ(model->readiness(), harness.facts->readinessFacts);
    harness.facts->readinessFacts.hasDisplay = false;
    finishProbes();
    EXPECT_FALSE(model->readiness()->hasDisplay);
}

TEST_F(HostModelReadiness, AnUnchangedResultTellsNobody) {
    int told = 0;
    auto token = model->observe(Property::readiness, [&] { ++told; });
    model->checkReadiness();
    finishProbes();
    model->checkReadiness();
    finishProbes();
    EXPECT_EQ(told, 1);
    harness.facts->readinessFacts.hasDisplay = false;  // headless now
    model->checkReadiness();
    finishProbes();
    EXPECT_EQ(told, 2);
    EXPECT_FALSE(model->readiness()->hasDisplay);
}

}  // namespace
}  // namespace vestrel::test
