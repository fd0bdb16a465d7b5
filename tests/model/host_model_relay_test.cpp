// The relay link: its three sources in their order of authority, links that
// can't be used, the relay client's reports, and the refused link giving way
// to the one the owner's devices share.

#include <gtest/gtest.h>

#include <algorithm>

#include "app/log_capture.hpp"
#include "connection/relay_link.hpp"
#include "support/model_harness.hpp"
#include "wire/base64.hpp"

namespace vestrel::test {
namespace {

using Keys = HostModel::Keys;
using State = RelayState;

const std::string kOwnerLink = "wss://owner.example.net/#owner-key";
const std::string kCloudLink = "wss://cloud.example.net/#cloud-key";
// An offer carries the URL and the key apart. Taken with the key "offer-key", this URL becomes
// kOfferLink, the key standing in the fragment.
const std::string kOfferURL = "wss://offer.example.net/";
const std::string kOfferLink = "wss://offer.example.net/#offer-key";

// Each call draws a new device ID, so two devices made with the same name are still different
// devices.
PeerInfo relayDevice(const std::string& name) {
    PeerInfo peer;
    peer.deviceID = Uuid::random();
    peer.name = name;
    return peer;
}

RelayOffer offer(std::string url, std::optional<std::string> key) { return RelayOffer{std::move(url), std::move(key)}; }

class HostModelRelay : public ::testing::Test {
protected:
    // Not in SetUp, because the tests first fill the defaults and the cloud store: the model acts
    // on a stored link as it starts.
    void start() {
        model = harness->makeModel();
        model->start();
        harness->runMain();
    }

    // The current client reports a state, from its own queue.
    void report(State state, std::size_t client = 0) {
        auto& made = harness->relayClients->made;
        // With no client made, size() - 1 below would wrap round. The assertion leaves only this
        // helper; the test itself goes on.
        ASSERT_FALSE(made.empty());
        // Clients count from 1 in the order they were made, and 0 means the newest. With two made,
        // 0 picks made[1] and 1 picks made[0], the replaced one.
        made.at(client == 0 ? made.size() - 1 : client - 1)->onState(std::move(state));
        harness->runMain();
    }

    // Null when the model has no relay, so callers check model->relay() first or have just seen a
    // client made.
    std::shared_ptr<FakeRelayClient> currentClient() const {
        return std::static_pointer_cast<FakeRelayClient>(model->relay());
    }

    // Reads the stored flag, not the model, so it shows what a restart would find. A missing value
    // counts as not chosen.
    bool chosen() const {
        auto value = harness->defaults->object(Keys::relayURLChosen);
        return value && *value == true;
    }

    // A connected viewer's session passes on the relay its device offers.
    void offered(RelayOffer relay, const PeerInfo& peer) {
        // Connects a new session on each call, so a test that offers twice has two viewers
        // connected.
        auto session = harness->connect(*model, peer.name, "offering-key");
        session->callbacks.onRelayOffer(std::move(relay), peer);
        harness->runMain();
    }

    // A new harness for the next case of a table.
    void fresh() {
        // The model goes first, since it was built on the fakes of the harness that is replaced
        // next.
        model.reset();
        harness = std::make_unique<ModelHarness>();
    }

    // Members are destroyed in reverse order, so the fixture lets go of the model before the
    // harness. Keep the model declared last.
    std::unique_ptr<ModelHarness> harness = std::make_unique<ModelHarness>();
    std::shared_ptr<HostModel> model;
};

// Who may set the link, from each starting point.
TEST_F(HostModelRelay, EachSourceSetsTheLinkOnlyWhenItsTurnHasCome) {
    enum class Source { owner, cloud, offer };
    struct Case {
        std::string name;
        // Empty means that nothing is stored under the key, not that an empty text is stored.
        std::string storedLink;
        bool storedChosen;
        bool refused;  // the relay refuses the stored link after start
        Source source;
        std::string expectLink;
        std::optional<std::string> expectSetUpBy;
    };
    // The owner's link is taken from each starting point tried here. The cloud and offers get a
    // turn when there is no link and the owner hasn't chosen to have none, or when the link can't
    // be parsed or was refused. A working link holds even if the owner never chose it: the stored
    // flag matters only while the link is empty.
    const std::vector<Case> cases{
        {"nothing chosen, the owner", "", false, false, Source::owner, kOwnerLink, std::nullopt},
        {"nothing chosen, the cloud", "", false, false, Source::cloud, kCloudLink, std::nullopt},
        {"nothing chosen, an offer", "", false, false, Source::offer, kOfferLink, "Anna's iPad"},
        {"owner chose no relay, the cloud", "", true, false, Source::cloud, "", std::nullopt},
        {"owner chose no relay, an offer", "", true, false, Source::offer, "", std::nullopt},
        {"owner chose no relay, the owner", "", true, false, Source::owner, kOwnerLink, std::nullopt},
        {"a working link, the cloud", kOwnerLink, true, false, Source::cloud, kOwnerLink, std::nullopt},
        {"a working link, an offer", kOwnerLink, true, false, Source::offer, kOwnerLink, std::nullopt},
        {"a working link not chosen, an offer", kCloudLink, false, false, Source::offer, kCloudLink, std::nullopt},
        {"an unparsable link, an offer", "ftp://old.example.net/", true, false, Source::offer, kOfferLink,
         "Anna's iPad"},
        {"an unparsable link, the cloud", "ftp://old.example.net/", true, false, Source::cloud, kCloudLink,
         std::nullopt},
        {"a refused link, an offer", kOwnerLink, true, true, Source::offer, kOfferLink, "Anna's iPad"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        if (!c.storedLink.empty()) harness->defaults->set(Keys::relayURL, c.storedLink);
        if (c.storedChosen) harness->defaults->set(Keys::relayURLChosen, true);
        start();
        // Only after start, which makes the client that reports. The cloud store is empty here, so
        // the refused link stays in place until the offer comes.
        if (c.refused) report(State::refused("The relay is locked, and this device doesn't have its key."));

        switch (c.source) {
            case Source::owner: model->applyRelayURL(kOwnerLink); break;
            case Source::cloud:
                harness->cloud->simulateExternalChange({{Keys::relayURL, kCloudLink}});
                harness->runMain();
                break;
            case Source::offer: offered(offer(kOfferURL, "offer-key"), relayDevice("Anna's iPad")); break;
        }
        EXPECT_EQ(model->relayURL(), c.expectLink);
        EXPECT_EQ(model->relaySetUpBy(), c.expectSetUpBy);
        // The name has to be gone from the defaults too, or the next start would credit a device
        // with a link it didn't set.
        EXPECT_EQ(harness->defaults->object(Keys::relaySetUpBy).has_value(), c.expectSetUpBy.has_value());
        // An empty link is expected only where the owner chose no relay, and then there is no
        // client to look at.
        if (!c.expectLink.empty()) {
            ASSERT_TRUE(model->relay());
            EXPECT_EQ(currentClient()->address, makeRelayAddress(c.expectLink, "room-1"));
            // No client has reported since the link was settled. In the refused case this also
            // shows that the old refusal went with the old link.
            EXPECT_EQ(model->relayState(), State::connecting());
        }
        // Only the owner's choice is for good.
        EXPECT_EQ(chosen(), c.storedChosen || c.source == Source::owner);
    }
}

TEST_F(HostModelRelay, ConnectingMakesOneClientPerLinkAndStopsTheOldOne) {
    start();
    // Having no link is not a failure: no client, no state, and not unusable. Offers are welcome
    // all the same.
    EXPECT_TRUE(harness->relayClients->made.empty());
    EXPECT_FALSE(model->relayState());
    EXPECT_FALSE(model->relayIsUnusable());
    EXPECT_TRUE(model->takesRelayOffers());

    int toldRelay = 0;
    auto token = model->observe(HostModel::Property::relay, [&] { ++toldRelay; });
    model->applyRelayURL("  " + kOwnerLink + "\n");
    harness->runMain();
    EXPECT_EQ(model->relayURL(), kOwnerLink);  // stored trimmed
    EXPECT_EQ(harness->defaults->object(Keys::relayURL), kOwnerLink);
    EXPECT_EQ(harness->cloud->string(Keys::relayURL), kOwnerLink);
    ASSERT_EQ(harness->relayClients->made.size(), 1u);
    auto first = harness->relayClients->made[0];
    EXPECT_EQ(first->token, "token-1");
    EXPECT_EQ(first->starts, 1);
    EXPECT_TRUE(first->onViewer);
    EXPECT_EQ(model->relay(), first);
    EXPECT_EQ(toldRelay, 1);
    // The client is still connecting, but a link that hasn't failed is enough to turn offers away.
    EXPECT_FALSE(model->takesRelayOffers());

    report(State::online());
    EXPECT_EQ(model->relayState(), State::online());

    model->applyRelayURL(kCloudLink);
    // Checked without running the main actor first: applyRelayURL swaps the clients before it
    // returns.
    ASSERT_EQ(harness->relayClients->made.size(), 2u);
    EXPECT_EQ(first->stops, 1);
    EXPECT_EQ(model->relayState(), State::connecting());

    // The replaced client's late report changes nothing.
    report(State::failed("The relay closed the connection."), 1);
    EXPECT_EQ(model->relayState(), State::connecting());
    // The same path with the second client does change the state, so it is the sender that decides
    // whether a report counts.
    report(State::online(), 2);
    EXPECT_EQ(model->relayState(), State::online());
}

TEST_F(HostModelRelay, SavingTheSameLinkRewritesTheCloudButKeepsTheClient) {
    // A link as an offer leaves it: stored with the device's name, and without the owner's flag.
    harness->defaults->set(Keys::relayURL, kOfferLink);
    harness->defaults->set(Keys::relaySetUpBy, "Anna's iPad");
    start();
    ASSERT_EQ(model->relaySetUpBy(), "Anna's iPad");
    ASSERT_EQ(harness->relayClients->made.size(), 1u);
    // Counted after start, so that only what saving the link adds is measured.
    const int synchronized = harness->cloud->synchronizeCount();

    // The newline is trimmed before the links are compared, so this is the link already in use and
    // its connection is kept. What changes is whose link it is: the owner's now, so the device's
    // name goes.
    model->applyRelayURL(kOfferLink + "\n");
    EXPECT_EQ(harness->relayClients->made.size(), 1u);
    EXPECT_TRUE(chosen());
    EXPECT_FALSE(model->relaySetUpBy());
    EXPECT_FALSE(harness->defaults->object(Keys::relaySetUpBy));
    EXPECT_EQ(harness->cloud->string(Keys::relayURL), kOfferLink);
    EXPECT_GT(harness->cloud->synchronizeCount(), synchronized);
}

TEST_F(HostModelRelay, SavingNoLinkStopsTheRelayForGood) {
    harness->cloud->set(Keys::relayURL, kCloudLink);
    start();  // nothing chosen yet: the shared link is taken
    ASSERT_EQ(model->relayURL(), kCloudLink);
    // Held here because the model lets go of its client when the link is cleared, and the stop is
    // checked after that.
    auto client = currentClient();

    // Trims to an empty link. The chosen flag is what tells "no relay, please" from "nothing set
    // yet", and so keeps the shared link and offers out below.
    model->applyRelayURL("   ");
    EXPECT_EQ(model->relayURL(), "");
    EXPECT_EQ(client->stops, 1);
    EXPECT_FALSE(model->relay());
    EXPECT_FALSE(model->relayState());
    EXPECT_TRUE(chosen());
    EXPECT_EQ(harness->cloud->string(Keys::relayURL), kCloudLink);  // left as it was
    EXPECT_FALSE(model->takesRelayOffers());

    harness->cloud->simulateExternalChange({{Keys::relayURL, "wss://other.example.net/#k"}});
    harness->runMain();
    offered(offer(kOfferURL, "k"), relayDevice("Anna's iPad"));
    EXPECT_EQ(model->relayURL(), "");
}

TEST_F(HostModelRelay, LinksThatCantBeUsedChangeNothingOrSayWhy) {
    start();
    // applyRelayURL checks a link before it stores anything, so a bad one leaves the link, the
    // flag, the cloud and the clients untouched.
    model->applyRelayURL("ws://relay.example.net/#k");  // the key would travel unencrypted
    model->applyRelayURL("not a link");
    EXPECT_EQ(model->relayURL(), "");
    EXPECT_FALSE(chosen());
    EXPECT_FALSE(harness->cloud->string(Keys::relayURL));
    EXPECT_TRUE(harness->relayClients->made.empty());

    // Offers that aren't usable are dropped.
    offered(offer("ws://relay.example.net/", "k"), relayDevice("Anna's iPad"));
    offered(offer("wss://exa mple.net/", "k"), relayDevice("Anna's iPad"));
    offered(offer("", "k"), relayDevice("Anna's iPad"));
    EXPECT_EQ(model->relayURL(), "");
    EXPECT_FALSE(model->relaySetUpBy());

    // A stored link that doesn't parse says why, and counts as unusable.
    model->setRelayURL("ws://203.0.113.5/#k");
    // setRelayURL takes the text that applyRelayURL turns away. The state comes from the model
    // itself, as no client is made for such a link.
    EXPECT_EQ(model->relayState(),
              State::failed("A ws:// link would send the relay's key unencrypted, so it only works for a relay on "
                            "your own network. Use wss://."));
    EXPECT_TRUE(model->relayIsUnusable());
    // Offers are taken although a link is stored: one that can't be used doesn't hold the place.
    EXPECT_TRUE(model->takesRelayOffers());
    EXPECT_FALSE(model->relay());

    // Text that is no link at all.
    model->setRelayURL("relay");
    EXPECT_EQ(model->relayState(),
              State::failed("That isn't a relay link. It starts with wss://, as in wss://relay.example.com/#key."));
}

TEST_F(HostModelRelay, AnOfferedKeyReplacesTheLinksFragment) {
    struct Case {
        RelayOffer offered;
        std::string expectLink;
    };
    // The key sent apart decides the fragment: "fresh" turns #stale into #fresh, and an empty key
    // removes #stale altogether. White space around the URL is trimmed, and a URL with neither
    // fragment nor key stays as it is.
    const std::vector<Case> cases{
        {offer("wss://offer.example.net/#stale", "fresh"), "wss://offer.example.net/#fresh"},
        {offer(" wss://offer.example.net/#stale\n", ""), "wss://offer.example.net/"},
        {offer("wss://offer.example.net/", std::nullopt), "wss://offer.example.net/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offered.url);
        // Needed for each offer, since the link set by the one before would turn the next away.
        fresh();
        start();
        offered(c.offered, relayDevice("Anna's iPad"));
        EXPECT_EQ(model->relayURL(), c.expectLink);
        EXPECT_EQ(harness->defaults->object(Keys::relaySetUpBy), "Anna's iPad");
        EXPECT_FALSE(harness->cloud->string(Keys::relayURL));  // an offer never reaches the cloud
    }
}

TEST_F(HostModelRelay, OffersArriveFromSessionsAndAreTakenOnce) {
    start();
    auto viewer = harness->connect(*model, "Anna's iPad", "key-1");
    viewer->callbacks.onRelayOffer(offer(kOfferURL, "offer-key"), viewer->device);
    harness->runMain();
    EXPECT_EQ(model->relayURL(), kOfferLink);
    EXPECT_EQ(model->relaySetUpBy(), "Anna's iPad");
    auto told = viewer->sentHostInfos();
    // What a session starts with is recorded apart, in startedWith, so this one message is the
    // news of the link just taken. It also tells the viewer to stop offering.
    ASSERT_EQ(told.size(), 1u);
    ASSERT_TRUE(told[0].relay);
    EXPECT_EQ(told[0].relay->key, "offer-key");
    EXPECT_EQ(told[0].takesRelayOffers, false);

    // The same offer again, and then another: the link is set now.
    viewer->callbacks.onRelayOffer(offer(kOfferURL, "offer-key"), viewer->device);
    viewer->callbacks.onRelayOffer(offer("wss://second.example.net/", "k"), viewer->device);
    harness->runMain();
    EXPECT_EQ(model->relayURL(), kOfferLink);
    // Neither a new client nor another message: an offer that isn't taken leaves no trace, even
    // when it repeats the link in use.
    EXPECT_EQ(harness->relayClients->made.size(), 1u);
    EXPECT_EQ(viewer->sentHostInfos().size(), 1u);
}

TEST_F(HostModelRelay, AnUnreadableRelayRoomKeepsTheRelayUnusedAndSaysWhy) {
    // Set before start() makes the model, as is the log capture below, because the failure is
    // found and logged during start.
    harness->roomError = "Couldn't read this Mac's relay room from the keychain (status -36).";
    harness->defaults->set(Keys::relayURL, kOwnerLink);
    harness->defaults->set(Keys::relayURLChosen, true);
    LogCapture log;
    start();
    EXPECT_TRUE(harness->relayClients->made.empty()) << "never a relay with an empty room and token";
    EXPECT_EQ(model->relayState(),
              State::failed("This Mac's relay room couldn't be read from the keychain. Check the keychain folder, "
                            "then restart Vestrel Host."));
    EXPECT_EQ(log.count("error: Couldn't read this Mac's relay room"), 1);
    EXPECT_EQ(log.count("error: The relay isn't used: this Mac's relay room couldn't be read"), 1);

    // Neither viewers nor the owner's other devices are told of room "".
    auto viewer = harness->connect(*model, "Anna's iPad", "key-1");
    ASSERT_FALSE(viewer->startedWith.empty());
    // A viewer given an address without a room could never reach this Mac by it, so the address is
    // left out whole.
    EXPECT_FALSE(viewer->startedWith.back().relay);
    // The record for the owner's other devices lies under this Mac's device ID, as JSON in base64.
    auto text = harness->cloud->string("mac." + harness->facts->device.toString());
    ASSERT_TRUE(text);
    auto bytes = base64Decode(*text);
    ASSERT_TRUE(bytes);
    EXPECT_FALSE(nlohmann::json::parse(std::string(bytes->begin(), bytes->end())).contains("relay"));

    // Another link changes nothing about it.
    model->applyRelayURL(kCloudLink);
    harness->runMain();
    EXPECT_TRUE(harness->relayClients->made.empty());
    EXPECT_EQ(model->relayState()->kind, State::Kind::failed);
}

TEST_F(HostModelRelay, ARefusedLinkGivesWayToTheSharedOne) {
    harness->defaults->set(Keys::relayURL, kOwnerLink);
    harness->defaults->set(Keys::relayURLChosen, true);
    start();
    // Connected before the refusal, so that it is told of each change of address that follows.
    auto viewer = harness->connect(*model, "Anna's iPad", "key-1");
    // The owner's link still works at this point, so the shared one is only taken once the refusal
    // below comes.
    harness->cloud->set(Keys::relayURL, kCloudLink);

    report(State::refused("The relay is locked, and this device doesn't have its key."));
    EXPECT_EQ(model->relayURL(), kCloudLink);
    EXPECT_FALSE(model->relaySetUpBy());
    EXPECT_EQ(model->relayState(), State::connecting());
    EXPECT_EQ(currentClient()->address, makeRelayAddress(kCloudLink, "room-1"));
    ASSERT_FALSE(viewer->sentHostInfos().empty());
    EXPECT_EQ(viewer->sentHostInfos().back().relay, makeRelayAddress(kCloudLink, "room-1"));

    // The shared link is refused too: it stays, nothing loops, and viewers learn offers are taken.
    const auto clients = harness->relayClients->made.size();
    // Both counts are taken after the first switch, so what follows measures the second refusal
    // alone.
    const auto told = viewer->sentHostInfos().size();
    // The cloud store holds the very link that was refused, so there is nothing to change to.
    // Trying it again would be refused again, without end.
    report(State::refused("The relay is locked, and this device doesn't have its key."));
    EXPECT_EQ(model->relayURL(), kCloudLink);
    EXPECT_EQ(harness->relayClients->made.size(), clients);
    EXPECT_TRUE(model->relayIsUnusable());
    ASSERT_EQ(viewer->sentHostInfos().size(), told + 1);
    // The refused address is withdrawn, and the same message invites offers, the one way left
    // besides the owner and a new shared link.
    EXPECT_FALSE(viewer->sentHostInfos().back().relay);
    EXPECT_EQ(viewer->sentHostInfos().back().takesRelayOffers, true);

    // Still refused: a report of the same kind is no new edge.
    report(State::refused("The relay is locked, and this device doesn't have its key."));
    EXPECT_EQ(viewer->sentHostInfos().size(), told + 1);
}

TEST_F(HostModelRelay, ReportsAfterTheModelIsGoneDoNothing) {
    harness->defaults->set(Keys::relayURL, kOwnerLink);
    start();
    // This copy keeps the client alive beyond the model, so its callback can still be called. The
    // callback has to cope with the model being gone.
    auto client = harness->relayClients->made.back();
    model.reset();
    client->onState(State::online());
    harness->cloud->simulateExternalChange({{Keys::relayURL, kCloudLink}});
    // Runs whatever the two late calls queued, as work left for the main actor could also reach
    // for the model.
    EXPECT_NO_FATAL_FAILURE(harness->runMain());
}

// Start adopts the shared link, then connects, once the listener is up.
TEST(HostModelRelayStart, AdoptsThenConnectsAfterTheListenerStarts) {
    // Built without the fixture: the journal and the observer have to be in place before start
    // runs.
    ModelHarness harness;
    harness.cloud->set(HostModel::Keys::relayURL, kCloudLink);
    std::vector<std::string> journal;
    harness.server->journal = &journal;
    // Holds the journal's length at each change of the relay, which places the change among the
    // server's calls.
    std::vector<std::size_t> journalAtClient;
    auto model = harness.makeModel();
    auto counter = model->observe(HostModel::Property::relay, [&] { journalAtClient.push_back(journal.size()); });
    model->start();

    // Adoption's own connect, then start's: the second replaces the first.
    ASSERT_EQ(harness.relayClients->made.size(), 2u);
    EXPECT_EQ(harness.relayClients->made[0]->stops, 1);
    EXPECT_EQ(model->relay(), harness.relayClients->made[1]);
    EXPECT_EQ(model->relayURL(), kCloudLink);
    auto listening = std::find(journal.begin(), journal.end(), "setAdvertisement");
    ASSERT_NE(listening, journal.end());
    ASSERT_FALSE(journalAtClient.empty());
    // A length greater than the entry's index means the entry was already written: at index 2, the
    // length must be 3 or more. The first change is the earliest, so the later ones follow the
    // listener too.
    EXPECT_GT(journalAtClient.front(), static_cast<std::size_t>(listening - journal.begin()));
    EXPECT_TRUE(harness.pathMonitor->started());

    // A link that works isn't replaced by a later change in the cloud store.
    harness.cloud->simulateExternalChange({{HostModel::Keys::relayURL, "wss://newer.example.net/#k"}});
    harness.runMain();
    EXPECT_EQ(model->relayURL(), kCloudLink);
}

}  // namespace
}  // namespace vestrel::test
