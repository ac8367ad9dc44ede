// Applying a printer: the plate, the models standing on it, the camera, the network
// binding and names, and the slicing state's printer.

#include "quorvel_app/profiles.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model_files.hpp"
#include "quorvel_app/app/services.hpp"
#include "quorvel_app/state/state.hpp"

namespace {

using core_geometry::math::Vec3;
using printer_profiles::catalogue::Catalogue;
using printer_profiles::catalogue::Entry;
using printer_profiles::catalogue::Shipped;
using printer_profiles::printer::NetworkMachine;
using printer_profiles::printer::PrinterProfile;
using quorvel_app::scene::SceneObject;

// The plate is an index into the scene's plates, 0 being the first. The object comes back by
// value, so a test can still change its transform or visibility before adding it to a scene.
SceneObject box(quorvel_app::scene::ObjectId id, Vec3 low, Vec3 high, std::uint32_t plate = 0) {
    SceneObject o = quorvel_app::testing::model_of(
        id, std::make_shared<const core_geometry::mesh::Mesh>(quorvel_app::testing::box_mesh(low, high)));
    o.plate = plate;
    return o;
}

// Sets just the fields these tests look at; the rest of the profile keeps its default values. The
// volume is given in x, y, z order, the order in which volume_mm is expected back.
PrinterProfile printer_of(std::string manufacturer, std::string name, float x, float y, float z,
                          std::vector<NetworkMachine> machines = {}) {
    PrinterProfile p;
    p.manufacturer = std::move(manufacturer);
    p.name = std::move(name);
    p.build_volume = {.x = x, .y = y, .z = z};
    p.machines = std::move(machines);
    return p;
}

// The id is stored in the entry and is also the catalogue's key, so a test that files an entry
// writes the same id twice.
Entry<PrinterProfile> entry(std::string id, PrinterProfile p) { return {std::move(id), std::move(p), Shipped{}}; }

void expect_near(Vec3 got, Vec3 want) {
    EXPECT_NEAR(got.x, want.x, 1e-4F);
    EXPECT_NEAR(got.y, want.y, 1e-4F);
    EXPECT_NEAR(got.z, want.z, 1e-4F);
}

// Holds each piece of state as a member and lends them to the code under test through parts(), so
// a test reads the changes back from the members. The network service is replaced by a recorder,
// which leaves its calls in bound.
class ProfilesApply : public ::testing::Test {
protected:
    // One recorded call of network_bind. It keeps copies, because the references handed to the
    // callback need not outlive the call.
    struct Bound {
        std::optional<std::string> id;
        std::vector<NetworkMachine> machines;
        std::string printer;
    };

    bool layers = false;
    quorvel_app::workspace::Tool tool{};
    quorvel_app::state::Doc doc;
    quorvel_app::state::View view;
    quorvel_app::state::Tools tools;
    quorvel_app::state::Machine machine;
    quorvel_app::app::Services services;
    std::vector<Bound> bound;

    ProfilesApply() {
        services.network_bind = [this](quorvel_app::network::Network& network, const std::optional<std::string>& id,
                                       const std::vector<NetworkMachine>& machines, const PrinterProfile& printer) {
            // Compares addresses, not contents: the binding has to work on the machine's own
            // network, as a change made to a copy would be lost.
            EXPECT_EQ(&network, &machine.network);
            bound.push_back({id, machines, printer.name});
        };
    }

    // The bundle refers to the fixture's members, so a new one on each call still reaches the same
    // state.
    quorvel_app::state::Parts parts() { return {layers, tool, doc, view, tools, machine}; }
};

TEST_F(ProfilesApply, MakesThePrinterCurrentEverywhere) {
    const std::vector<NetworkMachine> machines{{.name = "Desk", .address = "10.0.0.7", .board = "B7"}};
    // learn_printer_names takes its names from the catalogue, so the printer is filed there as
    // well as passed to apply_printer.
    machine.slicing.catalogue.printers.emplace("maker-mini", entry("maker-mini", printer_of("Maker", "Mini", 120, 68,
                                                                                              150, machines)));
    // No printer in the catalogue backs this name. The names expected below lack it, so they must
    // be rebuilt and not merely added to.
    machine.network.names["stale"] = "gone";
    doc.scene.objects.push_back(box(1, {10, 10, 5}, {30, 20, 25}));
    const auto revision = machine.slicing.revision;

    auto p = parts();
    quorvel_app::profiles::apply_printer(p, services, printer_of("Maker", "Mini", 120, 68, 150, machines),
                                         std::string("maker-mini"));

    EXPECT_EQ(doc.plate.name, "Maker Mini");
    EXPECT_EQ(doc.plate.volume_mm, (std::array<float, 3>{120, 68, 150}));
    // Bounds centre (20, 15), bottom 5: moved by (60 - 20, 34 - 15, -5).
    expect_near(doc.scene.objects[0].transform.translation, {40, 19, -5});

    ASSERT_EQ(bound.size(), 1U);
    EXPECT_EQ(bound[0].id, "maker-mini");
    EXPECT_EQ(bound[0].machines, machines);
    EXPECT_EQ(bound[0].printer, "Mini");
    // One machine gives two keys for its name: the address, and "sdcp:" followed by the board, so
    // it can be looked up by either.
    EXPECT_EQ(machine.network.names,
              (std::map<std::string, std::string>{{"10.0.0.7", "Desk"}, {"sdcp:B7", "Desk"}}));

    ASSERT_TRUE(machine.slicing.printer.has_value());
    EXPECT_EQ(machine.slicing.printer->name, "Mini");
    EXPECT_EQ(machine.slicing.printer_id, "maker-mini");
    EXPECT_GT(machine.slicing.revision, revision);

    // Framed on the moved model: bounds (50, 29, 0)-(70, 39, 20), half diagonal 15.
    expect_near(view.camera.target, {60, 34, 10});
    // The moved box measures 20 by 10 by 20, so its diagonal is sqrt(400 + 100 + 400) = 30 and the
    // radius 15. The 0.4 is half of a field of view of 0.8; the distance comes to about 38.5.
    EXPECT_NEAR(view.camera.distance, 15.0F / std::sin(0.4F), 1e-3F);
}

TEST_F(ProfilesApply, AnUnsavedPrinterBindsNoId) {
    auto p = parts();
    // Without a catalogue id the printer still has to reach the network service and the slicing
    // state, each with an empty id.
    quorvel_app::profiles::apply_printer(p, services, printer_of("", "Blank", 100, 60, 120), std::nullopt);
    ASSERT_EQ(bound.size(), 1U);
    EXPECT_EQ(bound[0].id, std::nullopt);
    EXPECT_EQ(machine.slicing.printer_id, std::nullopt);
    // The caption joins with one space even when the manufacturer is empty.
    EXPECT_EQ(doc.plate.name, " Blank");
}

TEST_F(ProfilesApply, EveryModelStandsCentredOnTheNewPlate) {
    doc.scene.plates = {"Plate 1", "Plate 2"};
    // Centre (5, 5) and bottom 3, so this box has to move by (55, 29, -3).
    doc.scene.objects.push_back(box(1, {0, 0, 3}, {10, 10, 13}));
    // Turned and scaled: only the translation changes.
    SceneObject turned = box(2, {-5, -5, -5}, {5, 5, 5});
    // A turn of 0.6 about z: the quaternion holds the sine and cosine of half the angle, with the
    // real part last.
    turned.transform.rotation = {0.0F, 0.0F, std::sin(0.3F), std::cos(0.3F)};
    turned.transform.scale = {2, 1, 1};
    turned.transform.translation = {100, 100, 40};
    doc.scene.objects.push_back(turned);
    // On the second plate and not visible, yet it has to be centred like the others, or it would
    // stand wrongly once shown.
    SceneObject hidden = box(3, {-20, -20, -20}, {-10, -10, -10}, 1);
    hidden.visible = false;
    doc.scene.objects.push_back(hidden);
    // A mesh without vertices has no bounds, so there is no centre to move, and its translation
    // has to stay as it is.
    SceneObject empty = quorvel_app::testing::model_of(4, std::make_shared<const core_geometry::mesh::Mesh>());
    empty.transform.translation = {1, 2, 3};
    doc.scene.objects.push_back(empty);

    quorvel_app::profiles::stand_on(doc, view, "Maker Mini", {120, 68, 150});

    for (const auto& object : doc.scene.objects) {
        SCOPED_TRACE(object.name);
        const auto b = object.world_bounds();
        if (object.id == 4) {
            EXPECT_FALSE(b.has_value());
            expect_near(object.transform.translation, {1, 2, 3});
            continue;
        }
        ASSERT_TRUE(b.has_value());
        // World bounds include rotation and scale, so the turned box is judged by the space it
        // takes up on the plate, not by its own origin.
        EXPECT_NEAR((b->min.x + b->max.x) / 2, 60.0F, 1e-3F);
        EXPECT_NEAR((b->min.y + b->max.y) / 2, 34.0F, 1e-3F);
        EXPECT_NEAR(b->min.z, 0.0F, 1e-3F);
    }
    // push_back copied the object, so the local one still holds the values from before the call.
    EXPECT_EQ(doc.scene.objects[1].transform.rotation, turned.transform.rotation);
    EXPECT_EQ(doc.scene.objects[1].transform.scale, turned.transform.scale);
    EXPECT_EQ(doc.scene.objects[2].plate, 1U);
}

TEST_F(ProfilesApply, APlateWithoutShownModelsGetsTheHomeView) {
    // The only model lies on another plate.
    doc.scene.plates = {"Plate 1", "Plate 2"};
    doc.scene.objects.push_back(box(1, {0, 0, 0}, {10, 10, 10}, 1));
    // These values differ from the home view expected below, so a camera left untouched would fail
    // each check.
    view.camera.yaw = 0.3F;
    view.camera.pitch = 1.0F;
    view.camera.fov = 1.2F;

    quorvel_app::profiles::stand_on(doc, view, "Maker Mini", {120, 68, 150});

    expect_near(view.camera.target, {60, 34, 0});
    EXPECT_FLOAT_EQ(view.camera.yaw, -1.5707964F);
    EXPECT_FLOAT_EQ(view.camera.pitch, 0.45F);
    EXPECT_FLOAT_EQ(view.camera.fov, 0.8F);
    // Half the diagonal of the build volume: sqrt(14400 + 4624 + 22500) is about 203.8, half of it
    // 101.9, and divided by sin(0.4) about 261.6. The whole volume then fits, although the target
    // lies on the plate and not at the volume's middle.
    EXPECT_NEAR(view.camera.distance, 0.5F * std::sqrt(120.0F * 120 + 68 * 68 + 150 * 150) / std::sin(0.4F), 1e-2F);
}

TEST(ProfilesNames, LearntFromEveryPrinterInIdOrder) {
    Catalogue catalogue;
    // Filed in reverse order on purpose: the map's id order decides, not insertion.
    catalogue.printers.emplace(
        "b-printer", entry("b-printer", printer_of("M", "B", 1, 1, 1,
                                                   {{.name = "Beta", .address = "10.0.0.3", .board = std::nullopt},
                                                    {.name = "Later", .address = "10.0.0.9 ", .board = "B9"}})));
    catalogue.printers.emplace(
        "a-printer",
        entry("a-printer", printer_of("M", "A", 1, 1, 1,
                                      {{.name = " \t", .address = "10.0.0.1", .board = "B0"},
                                       {.name = " Alpha ", .address = " 10.0.0.2\t", .board = "B1"},
                                       {.name = "Earlier", .address = "10.0.0.9", .board = "B9"}})));
    std::map<std::string, std::string> names{{"stale", "gone"}};

    quorvel_app::profiles::learn_printer_names(catalogue, names);

    // Blank names add nothing; names stay as written, addresses are trimmed; a
    // machine without a board adds only its address; the later printer wins a key.
    EXPECT_EQ(names, (std::map<std::string, std::string>{{"10.0.0.2", " Alpha "},
                                                         {"sdcp:B1", " Alpha "},
                                                         {"10.0.0.3", "Beta"},
                                                         {"10.0.0.9", "Later"},
                                                         {"sdcp:B9", "Later"}}));
}

}  // namespace
