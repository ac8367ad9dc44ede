// The machines window: one frame of it, its inside, and carrying out what its controls
// and the confirmation sheet asked for.

#include "quorvel_app/panels/settings/machines.hpp"

#include <expected>
#include <utility>

#include <fmt/format.h>

#include "printer_profiles/error.hpp"
#include "printer_profiles/exchange.hpp"
#include "printer_profiles/material.hpp"
#include "quorvel_app/app/services.hpp"
#include "quorvel_app/panels/modal.hpp"
#include "quorvel_app/panels/settings.hpp"
#include "quorvel_app/panels/settings/compensation.hpp"
#include "quorvel_app/panels/settings/confirm.hpp"
#include "quorvel_app/panels/settings/frame.hpp"
#include "quorvel_app/panels/settings/library.hpp"
#include "quorvel_app/panels/settings/machine_list.hpp"
#include "quorvel_app/panels/settings/machine_page.hpp"
#include "quorvel_app/panels/settings/resins.hpp"
#include "quorvel_app/panels/window.hpp"
#include "quorvel_app/profiles.hpp"
#include "quorvel_app/ui/widgets/button.hpp"
#include "quorvel_app/ui/widgets/layout.hpp"

namespace quorvel_app::panels::settings::machines {

namespace {

using printer_profiles::error::ProfileError;
using printer_profiles::material::MaterialProfile;
using printer_profiles::material::PrinterTuning;
using printer_profiles::printer::Connection;
using printer_profiles::printer::PrinterProfile;
using printer_profiles::store::Kind;
using quorvel_app::settings::Calculator;
using quorvel_app::settings::Library;
using quorvel_app::settings::MachinePage;

// ImGui draws nothing from "##" onwards but still hashes it, so these names only identify the
// window and the modal.
constexpr std::string_view WINDOW_ID = "##machines_window";
constexpr std::string_view CALCULATOR_ID = "##machines_calculator";
constexpr float CALCULATOR_MARGIN = 16;

// What an action does, with the window's parts at hand.
struct Carrier {
    // Both members are references, so a Carrier must not outlive the call that made it. carry_out
    // builds one as a temporary for a single visit.
    Window& window;
    const printer_profiles::own_ids::RandomSource& random;

    // The accessors are const yet hand out mutable references: the Carrier itself never changes,
    // only what it refers to. That lets each handler below be a const call operator.
    state::Machine& machine() const { return window.machine; }
    quorvel_app::settings::Settings& s() const { return window.machine.settings; }
    printer_profiles::catalogue::Catalogue& catalogue() const { return window.machine.slicing.catalogue; }
    status::Status& status() const { return window.machine.status; }

    // The catalogue changed: the plate's resin is read again.
    void refresh() const { machine().slicing.reload_resin(); }
    // Refresh, then open the node's drafts.
    void select(Node node) const {
        // The resin is reloaded before the drafts open, so both follow a catalogue write that a
        // handler has just made. The node arrives by value, so callers can pass one straight out
        // of a const action.
        refresh();
        s().pick(catalogue(), std::move(node));
    }
    void select_printer(const std::string& printer) const { select(Node{Node::Printer{printer}}); }
    void select_resin(const std::string& printer, const std::string& resin) const {
        select(Node{Node::Resin{printer, resin}});
    }
    // Selects the outcome's node on success; refreshes only on a failure (reported).
    template <class F>
    void outcome(std::string_view context, std::expected<std::string, ProfileError> made, F&& on_success) const {
        // The success branch does no refresh of its own. Each callback given here starts with
        // select_new_printer or select_new_resin, and both reach select, which refreshes first; a
        // new callback has to do the same.
        if (auto id = report(status(), context, std::move(made))) {
            on_success(*id);
        } else {
            refresh();
        }
    }

    // The first machine added, and the first resin put on the plate's machine, become
    // the plate's own: until then the print chip has nothing to show but a request.
    void use_if_first(const std::string& printer) const {
        // Only an unset printer id counts as first. Once the plate has a machine, adding others
        // selects them in this window and leaves the plate alone.
        if (!machine().slicing.printer_id) use_printer(window, printer);
    }
    // Makes the catalogue's resin the plate's; a resin the catalogue lacks changes nothing.
    void use_resin(const std::string& resin) const {
        auto& slicing = machine().slicing;
        const auto found = slicing.catalogue.resins.find(resin);
        if (found == slicing.catalogue.resins.end()) return;
        // Copied out of the catalogue, so that moving it into the plate's material leaves the
        // catalogue's entry whole.
        MaterialProfile chosen = found->second.value;
        slicing.resin_id = resin;
        slicing.set_material(std::move(chosen));
    }
    void use_resin_if_first(const std::string& printer, const std::string& resin) const {
        const auto& slicing = machine().slicing;
        // Two things stop it: a resin already chosen for the plate, or a machine that is not the
        // plate's. With the plate on machine A, a resin added to machine B is selected in the list
        // but not loaded. An unset printer id also compares unequal, so a plate without a machine
        // takes no resin here.
        if (slicing.resin_chosen || slicing.printer_id != printer) return;
        use_resin(resin);
    }
    void select_new_printer(const std::string& printer) const {
        select_printer(printer);
        use_if_first(printer);
    }
    void select_new_resin(const std::string& printer, const std::string& resin) const {
        select_resin(printer, resin);
        use_resin_if_first(printer, resin);
    }

    void operator()(const Action::Select& a) const { select(a.node); }
    void operator()(const Action::Edit& a) const {
        // Raised before select, so the flag is already set when the resin's drafts are opened.
        s().editing_resin = true;
        select(a.node);
    }
    void operator()(const Action::AddBlank&) const {
        PrinterProfile blank;
        blank.name = "New printer";
        // The expected carries the whole action's result: first the free id or the reason there is
        // none, then, if the save fails, the save's error in place of the id. So outcome has one
        // value to judge, and an id reaches the callback only once its file is written.
        auto id = printer_profiles::exchange::free_tailed_id(catalogue(), Kind::Printer, blank.name, random);
        if (id) {
            if (auto saved = catalogue().save_printer(*id, blank); !saved) id = std::unexpected(std::move(saved.error()));
        }
        outcome("cannot add a printer", std::move(id), [&](const std::string& made) { select_new_printer(made); });
    }
    void operator()(const Action::AddMachine& a) const {
        // Starts as success with the id asked for, and only a failed lookup or save turns it into
        // an error. A machine that is already the user's needs no write and goes straight on to be
        // selected.
        std::expected<std::string, ProfileError> made = a.printer;
        if (auto found = catalogue().printer(a.printer); !found) {
            made = std::unexpected(std::move(found.error()));
        } else if (!found->get().is_user()) {
            // The user's own copy of a compiled-in model, under the same id.
            const PrinterProfile copy = found->get().value;
            // The copy above is taken first because found refers into the catalogue, which this
            // save writes to.
            if (auto saved = catalogue().save_printer(a.printer, copy); !saved) {
                made = std::unexpected(std::move(saved.error()));
            }
        }
        outcome("cannot add the machine", std::move(made), [&](const std::string& id) { select_new_printer(id); });
    }
    void operator()(const Action::NewResin& a) const {
        // Set before the resin is made, so that it already holds when the success callback opens
        // the new resin's drafts.
        s().editing_resin = true;
        outcome("cannot add a resin",
                quorvel_app::settings::save_as_own(catalogue(), a.printer, quorvel_app::settings::stock_resin(), random),
                [&](const std::string& id) { select_new_resin(a.printer, id); });
    }
    void operator()(const Action::AddResin& a) const {
        // As with AddMachine, the id asked for is the result unless a step fails. The resin is
        // saved under that same id, so the machine joins an existing resin; DuplicateResin is the
        // one that makes a separate one.
        std::expected<std::string, ProfileError> made = a.resin;
        if (auto found = catalogue().resin(a.resin); !found) {
            made = std::unexpected(std::move(found.error()));
        } else {
            MaterialProfile copy = found->get().value;
            // The machine starts from where the resin stands for it, kept as its tuning.
            PrinterTuning tuning = PrinterTuning::of_changes(copy, copy.starting_point(a.printer));
            // A tuning this machine already had in the resin is replaced, not merged. The tunings
            // of other machines in the copy stay as they were.
            copy.printers.insert_or_assign(a.printer, std::move(tuning));
            copy.last_printer = a.printer;
            if (auto saved = catalogue().save_resin(a.resin, copy); !saved) {
                made = std::unexpected(std::move(saved.error()));
            }
        }
        outcome("cannot add the resin", std::move(made),
                [&](const std::string& id) { select_new_resin(a.printer, id); });
    }
    void operator()(const Action::DuplicateResin& a) const {
        // Holds an empty id for now; both branches below assign it before outcome reads it.
        std::expected<std::string, ProfileError> made;
        if (auto found = catalogue().resin(a.resin); !found) {
            made = std::unexpected(std::move(found.error()));
        } else {
            // The copy is taken as the resin stands for this machine, then saved under an id of
            // its own, so later edits to it do not touch the source. A resin named "Grey" yields
            // "Grey copy".
            MaterialProfile copy = found->get().value.for_printer(a.printer);
            copy.name = fmt::format("{} copy", copy.name);
            made = quorvel_app::settings::save_as_own(catalogue(), a.printer, copy, random);
        }
        outcome("cannot duplicate the resin", std::move(made),
                [&](const std::string& id) { select_new_resin(a.printer, id); });
    }
    void operator()(const Action::UsePrinter& a) const { use_printer(window, a.printer); }
    void operator()(const Action::UsePrinterAndResin& a) const {
        // The printer goes first. If the catalogue lacks the resin, use_resin returns without a
        // change and only the switch of printer has taken place.
        use_printer(window, a.printer);
        use_resin(a.resin);
    }
    void operator()(const Action::OpenLibrary&) const {
        // carry_out has just reset the library, so this assignment is what leaves it open, and it
        // starts from a fresh state each time.
        s().library = Library{};
        refresh();
    }
    void operator()(const Action::AskDelete& a) const {
        // Only records the question. The confirmation sheet is drawn from this field at the end of
        // window, and nothing is removed until confirmed runs.
        s().deleting = a.question;
        refresh();
    }
    void operator()(const Action::Import& a) const {
        // Without an environment the request is dropped silently, here and in Export.
        if (window.environment == nullptr) return;
        auto parts = window.parts();
        ask_for_profile(parts, *window.environment, a.kind);
    }
    void operator()(const Action::Export& a) const {
        if (window.environment == nullptr) return;
        export_profile(machine(), *window.environment, a.kind, a.id);
    }
};

// Removes a machine; see `confirmed`.
void remove_machine(Window& window, const std::string& printer) {
    state::Machine& machine = window.machine;
    auto& catalogue = machine.slicing.catalogue;
    // Looked up before the removal: neighbour finds its answer from the machine's own place in the
    // list, and that place may be gone afterwards.
    const std::optional<std::string> next = neighbour(catalogue, printer);
    // A machine whose file stays is still there: nothing else may act as if it were gone.
    if (!report(machine.status, "cannot remove the machine", catalogue.forget_user_copy(Kind::Printer, printer))) {
        return;
    }
    auto& slicing = machine.slicing;
    // The plate changes only if it stood on the removed machine. Otherwise the steps below just
    // reload the resin and move the selection.
    if (slicing.printer_id && *slicing.printer_id == printer) {
        std::optional<PrinterProfile> successor;
        if (next) {
            // The successor is copied, so it can be moved into apply_printer without emptying the
            // catalogue's entry. If the lookup fails, the plate is treated as if there were no
            // neighbour.
            if (auto found = catalogue.printer(*next)) successor = found->get().value;
        }
        if (successor) {
            auto parts = window.parts();
            profiles::apply_printer(parts, services_of(window), std::move(*successor), *next);
        } else {
            // With no machine to move to, the network's binding, its machine list and its
            // connection are cleared together with the slicing printer, so none of them still
            // points at the removed machine. The plate is then stood on BARE_PLATE and loses its
            // name.
            auto& network = machine.network;
            network.bound.reset();
            network.machines.clear();
            network.connection = Connection::None;
            slicing.clear_printer();
            profiles::stand_on(window.doc, window.view, std::string(), BARE_PLATE);
            window.doc.plate.name.reset();
        }
    }
    slicing.reload_resin();
    // Runs whether or not the plate was affected, so the page moves to the neighbour. For the last
    // machine there is none, and nothing is picked.
    if (next) machine.settings.pick(catalogue, Node{Node::Printer{*next}});
}

// Takes a resin off one machine in one of three ways: an error when the question cannot be
// answered, removal of the whole user copy, or removal from this machine alone. All three end by
// reloading the plate's resin and returning to the machine's node, because a failure has by then
// been reported and needs no other handling.
void take_off(Window& window, const quorvel_app::settings::Deleting::TakeOff& question) {
    state::Machine& machine = window.machine;
    auto& catalogue = machine.slicing.catalogue;
    constexpr std::string_view context = "cannot take the resin off";
    const auto thrown =
        quorvel_app::settings::is_thrown_away_with_the_printer(catalogue.resins, question.printer, question.resin);
    // This tests whether there is an answer at all; the next branch reads the answer itself.
    // Swapping them would dereference an expected that holds an error.
    if (!thrown) {
        fail(machine.status, context, thrown.error());
    } else if (*thrown) {
        // Nothing of it was ever typed in: it is not kept in the pool.
        (void)report(machine.status, context, catalogue.forget_user_copy(Kind::Resin, question.resin));
    } else {
        (void)report(machine.status, context,
                     quorvel_app::settings::remove_resin(catalogue, question.printer, question.resin));
    }
    machine.slicing.reload_resin();
    machine.settings.pick(catalogue, Node{Node::Printer{question.printer}});
}

// Forgets the user's copy of the resin as a whole without looking at which machines use it, unlike
// take_off, which is about one machine.
void delete_resin(Window& window, const std::string& resin) {
    state::Machine& machine = window.machine;
    (void)report(machine.status, "cannot delete the resin",
                 machine.slicing.catalogue.forget_user_copy(Kind::Resin, resin));
    machine.slicing.reload_resin();
}

// The content area: the library, the hint or the machine's page.
void content_area(Window& window, const ImRect& content, Slot& slot) {
    auto& s = window.machine.settings;
    if (s.library) {
        // Declared outside the nested callbacks so that the choice outlives them. It becomes an
        // action only after both have returned.
        std::optional<library::Picked> picked;
        frame::child("##library", content, [&] {
            frame::scrolled("##library_page", [&] {
                // The page keeps the same margin on the right as on the left.
                const frame::Narrowed narrowed(content.Max.x - frame::PAGE_INSET);
                picked = shop(*s.library, window.machine.slicing.catalogue);
            });
        });
        if (picked) {
            if (const auto* listed = std::get_if<library::Listed>(&*picked)) {
                // Filling the slot is all that happens while drawing. The action runs in window,
                // once the frame is finished.
                slot = Action{Action::AddMachine{listed->printer}};
            } else {
                slot = Action{Action::AddBlank{}};
            }
        }
        return;
    }
    // Without a printer draft there is nothing for the heading or the tabs to read, so the hint
    // replaces both. Everything below relies on the draft being present.
    if (!s.printer_draft) {
        frame::child("##machines_hint", frame::inset(content, HINT_SIDE, HINT_TOP, HINT_SIDE, HINT_TOP),
                     [&] { ui::widgets::layout::describe(HINT); });
        return;
    }
    const ImRect band(content.Min, ImVec2(content.Max.x, content.Min.y + HEADING_HEIGHT));
    heading(band, s.printer_draft->working, s.page);
    const ImRect area = page_area(content);
    // The tab as the heading left it, so a click of this frame shows at once.
    switch (s.page) {
        case MachinePage::Machine: machine(window, area, slot); break;
        case MachinePage::Network: network(window, area); break;
        case MachinePage::Resins: {
            // The page may drop the draft (a rename); the id stays this frame's.
            const std::string printer = s.printer_draft->id;
            resins::tab(window, area, printer, slot);
            break;
        }
    }
}

// The calculator modal over the window while a resin is edited.
void calculator_modal(quorvel_app::settings::Settings& s, bool topmost) {
    // A calculator works on the resin draft's compensation, so it cannot outlast the draft. This
    // also keeps a calculator from reappearing by itself when another resin is opened later.
    if (!s.resin_draft) {
        s.calculator.reset();
        return;
    }
    if (!s.calculator) return;
    // Copied, because s is handed to the calculator by reference and the mode must hold for the
    // whole frame.
    const Calculator mode = *s.calculator;
    const std::string_view title = mode == Calculator::Shrinkage ? compensation::SHRINKAGE_TITLE
                                                                 : compensation::TIME_TITLE;
    bool closed = false;
    bool taken = false;
    const modal::Sheet sheet{.id = CALCULATOR_ID, .margin = CALCULATOR_MARGIN, .topmost = topmost};
    const bool should_close = modal::show(sheet, [&] {
        compensation::calculator(title, closed, taken, mode, s, s.resin_draft->working.compensation);
    });
    // All three ways out end the same way, and only after modal::show has returned, so the request
    // is not cleared in the middle of drawing.
    if (closed || taken || should_close) s.calculator.reset();
}

}  // namespace

void carry_out(Window& window, const Action& action, const printer_profiles::own_ids::RandomSource& random) {
    // Any action closes the library; opening it is an action of its own.
    window.machine.settings.library.reset();
    std::visit(Carrier{window, random}, action.what);
}

// Picks what to select after a removal: the machine after the given one, else the one before, in
// the order own_machines gives. With A, B, C listed, B yields C and C yields B. A lone machine, or
// one not listed, yields none. The id is returned as a string of its own, so it stays valid when
// the catalogue changes.
std::optional<std::string> neighbour(const printer_profiles::catalogue::Catalogue& catalogue,
                                     std::string_view printer) {
    const Entries own = own_machines(catalogue, "");
    for (std::size_t i = 0; i < own.size(); ++i) {
        if (own[i].get().id != printer) continue;
        if (i + 1 < own.size()) return own[i + 1].get().id;
        if (i > 0) return own[i - 1].get().id;
        return std::nullopt;
    }
    return std::nullopt;
}

// The question must be a copy, not a reference into settings.deleting: window clears that field
// before calling this.
void confirmed(Window& window, const Deleting& question) {
    using D = quorvel_app::settings::Deleting;
    if (const auto* m = std::get_if<D::Machine>(&question.what)) {
        remove_machine(window, m->printer);
    } else if (const auto* t = std::get_if<D::TakeOff>(&question.what)) {
        take_off(window, *t);
    } else if (const auto* r = std::get_if<D::Resin>(&question.what)) {
        delete_resin(window, r->resin);
    }
    // Profile questions belong to the settings window.
}

void body(Window& window, const ImRect& list, const ImRect& content, Slot& slot) {
    state::Machine& machine = window.machine;
    auto& s = machine.settings;
    const auto& slicing = machine.slicing;

    // These views are only needed while machine_list runs. Controls report through the slot
    // instead of acting at once, so what the views point at is not changed by a click.
    std::optional<std::string_view> selected;
    if (s.selected) selected = s.selected->printer();
    std::optional<std::string_view> plate;
    if (slicing.printer_id) plate = *slicing.printer_id;
    machine_list(list, slicing.catalogue, s.machine_filter, s.library.has_value(), selected, plate, slot);

    const float line = list.Max.y - LIST_FOOTER;
    frame::horizontal_line(list.Min.x, list.Max.x, line);
    // The footer's 32-high row, 12 in from either side, centred under the line.
    const float middle = (line + 1 + list.Max.y) * 0.5F;
    const ImRect footer(ImVec2(list.Min.x + FOOTER_INSET, middle - ui::widgets::button::HEIGHT * 0.5F),
                        ImVec2(list.Max.x - FOOTER_INSET, middle + ui::widgets::button::HEIGHT * 0.5F));
    frame::child("##machine_footer", footer, [&] { add_machine(slot); });

    content_area(window, content, slot);
}

// One frame, in a fixed order: draw the window and collect at most one action, carry it out, then
// close, or else lay the calculator and the confirmation sheet on top. Drafts and catalogue
// entries are replaced by actions, so nothing is carried out until the drawing that reads them is
// over. A closed window draws none of this, even with a question pending.
void window(Window& window, bool topmost) {
    auto& s = window.machine.settings;
    if (!s.machines_open) return;
    const ImRect room = modal::screen();
    const ImVec2 size = frame::window_size(room.GetWidth(), room.GetHeight());
    // While its calculator or a question lies over it, Escape is theirs.
    const bool covered = s.deleting.has_value() || (s.calculator.has_value() && s.resin_draft.has_value());

    bool close = false;
    // Holds one action a frame; if two controls write it, the later one stands.
    Slot slot;
    const bool should_close = frame::show(WINDOW_ID, size, topmost && !covered, close, MACHINE_ICON, TITLE,
                                          [&](const ImRect& list, const ImRect& content) {
                                              body(window, list, content, slot);
                                          });
    if (slot) carry_out(window, *slot);
    // Checked after the action, so a click made in the closing frame still counts. Returning here
    // skips the calculator and the sheet.
    if (close || should_close) {
        s.close_machines();
        return;
    }

    // The question lies above the calculator, so the calculator is topmost only while none is
    // pending.
    calculator_modal(s, topmost && !s.deleting.has_value());

    if (s.deleting) {
        // The sheet asks about a copy; the request is cleared before anything is done.
        const Deleting question = *s.deleting;
        const confirm::Answer answer = confirm::ask(window.machine.slicing.catalogue, question);
        // The request stays set while undecided, which is what brings the sheet back next frame.
        if (answer == confirm::Answer::Undecided) return;
        s.deleting.reset();
        if (answer == confirm::Answer::Confirmed) confirmed(window, question);
    }
}

}  // namespace quorvel_app::panels::settings::machines
