// Readiness: one background check at a time, a time limit that a hanging
// probe can't outlast, and results that tell observers only when they change.

#include <gtest/gtest.h>

#include "support/model_harness.hpp"

namespace vestrel::test {
namespace {

using Property = HostModel::Property;

class HostModelReadiness : public ::testing::Test {
protected:
    void SetUp() override {
        harness.holdBackground = true;
        harness.facts->readinessFacts = Readiness{std::nullopt, true, true, true};
        model = harness.makeModel();
    }
    // Lets the held probes run, then hands their answers to the model.
    void finishProbes() {
        auto jobs = std::move(harness.heldBackground);
        harness.heldBackground.clear();
        for (auto& job : jobs) job();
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
    EXPECT_EQ(harness.heldBackground.size(), 1u);

    finishProbes();
    EXPECT_FALSE(model->checkingReadiness());
    EXPECT_EQ(model->readiness(), harness.facts->readinessFacts);
    EXPECT_EQ(harness.facts->probes, 1) << "the calls during the run were not repeated";

    model->checkReadiness();
    EXPECT_EQ(harness.heldBackground.size(), 1u) << "the next call runs again";
}

TEST_F(HostModelReadiness, AHangingProbeGivesUnknownFactsAfterTheLimit) {
    model->checkReadiness();
    harness.advance(HostModel::kReadinessTimeLimit - std::chrono::milliseconds(1));
    EXPECT_TRUE(model->checkingReadiness());
    harness.advance(std::chrono::milliseconds(1));
    EXPECT_FALSE(model->checkingReadiness());
    EXPECT_EQ(model->readiness(), Readiness{});

    // The next check may start; the hung probe's late answer is dropped.
    model->checkReadiness();
    EXPECT_EQ(harness.heldBackground.size(), 2u);
    auto late = std::move(harness.heldBackground.front());
    harness.heldBackground.erase(harness.heldBackground.begin());
    harness.facts->readinessFacts.hasDisplay = false;
    late();
    harness.runMain();
    EXPECT_TRUE(model->checkingReadiness()) << "the late answer doesn't end the new run";
    EXPECT_EQ(model->readiness(), Readiness{});

    harness.facts->readinessFacts.hasDisplay = true;
    finishProbes();
    EXPECT_EQ(model->readiness(), harness.facts->readinessFacts);
    harness.advance(HostModel::kReadinessTimeLimit);
    EXPECT_EQ(model->readiness(), harness.facts->readinessFacts) << "a finished run's limit is off";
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
