#pragma once
// The built-in writer of each output kind, shared by writing a plate and converting a
// file.

#include <string>
#include <utility>

#include "core_pipeline/format.hpp"
#include "format_anycubic/writer.hpp"
#include "format_chitu/cbddlp.hpp"
#include "format_chitu/writer.hpp"
#include "format_creality/v3/writer.hpp"
#include "format_creality/v4/writer.hpp"
#include "format_cws/writer.hpp"
#include "format_gcode_zip/writer.hpp"
#include "format_goo/writer.hpp"
#include "format_sl1/writer.hpp"
#include "format_svgx/writer.hpp"

namespace core_pipeline::detail {

// Calls `with(writer)` with the writer of `kind` (an SL1 archive's folder named
// `job_name`) and returns what it returns; an unknown kind writes GOO.
template <class F>
decltype(auto) with_writer(const format::SlicedFormat& kind, const std::string& job_name, F&& with) {
    switch (kind.kind()) {
        case format::Kind::Ctb:
            return std::forward<F>(with)(format_chitu::writer::CtbWriter{kind.ctb_v5()});
        case format::Kind::Cbddlp:
            return std::forward<F>(with)(format_chitu::cbddlp::CbddlpWriter{});
        case format::Kind::Anycubic:
            return std::forward<F>(with)(format_anycubic::writer::AnycubicWriter{
                .revision = kind.anycubic_revision(), .flavour = {.extension = kind.anycubic_extension()}});
        case format::Kind::Goo:
            return std::forward<F>(with)(format_goo::writer::GooWriter{});
        case format::Kind::Cxdlp:
            if (kind.cxdlp_v4()) return std::forward<F>(with)(format_creality::v4::writer::CxdlpV4Writer{});
            return std::forward<F>(with)(format_creality::v3::writer::CxdlpWriter{});
        case format::Kind::Sl1:
            return std::forward<F>(with)(format_sl1::writer::Sl1Writer{.job_dir = job_name, .sl1s = kind.is_sl1s()});
        case format::Kind::GcodeZip:
            return std::forward<F>(with)(format_gcode_zip::writer::GcodeZipWriter{});
        case format::Kind::Svgx:
            return std::forward<F>(with)(format_svgx::writer::SvgxWriter{});
        case format::Kind::Cws:
            return std::forward<F>(with)(format_cws::writer::CwsWriter{});
    }
    return std::forward<F>(with)(format_goo::writer::GooWriter{});
}

}  // namespace core_pipeline::detail
