// The smaller records that arrive inside protocol messages and state files.
// The first byte picks the record; the rest is JSON text. Whatever decodes
// must encode back to a value that decodes to the same record.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/model/collection_item.h"
#include "core/model/progress_update.h"
#include "core/model/download_destination.h"
#include "core/model/format.h"
#include "core/model/media_output.h"
#include "core/model/selection.h"
#include "core/model/source.h"
#include "core/util/json_fields.h"

namespace {

template <class T>
void roundTrip(const tavro::Json& j) {
    T value;
    try {
        value = j.get<T>();
    } catch (const tavro::JsonDecodeError&) {
        return;
    }
    const tavro::Json encoded = value;
    if (encoded.get<T>() != value) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tavro;
    if (size == 0) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    Json j;
    try {
        j = parseJson(text);
    } catch (const JsonDecodeError&) {
        return 0;
    }
    switch (data[0] % 8) {
        case 0: roundTrip<Source>(j); break;
        case 1: roundTrip<Selection>(j); break;
        case 2: roundTrip<ProbeResult>(j); break;
        case 3: roundTrip<MediaOutput>(j); break;
        case 4: roundTrip<DownloadDestination>(j); break;
        case 5: roundTrip<CollectionItem>(j); break;
        case 6: roundTrip<ProgressUpdate>(j); break;
        default: roundTrip<Format>(j); break;
    }
    return 0;
}
