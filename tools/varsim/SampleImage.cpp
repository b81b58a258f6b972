#include "tools/varsim/SampleImage.h"

#include <string>

#include "host/image/StoreImageBuilder.h"
#include "platform/Guids.h"
#include "platform/VariableAttributes.h"

namespace varsim {

namespace {

using host::Bytes;
using host::StoreImageBuilder;
using host::VariableSpec;

constexpr uint32_t kNvBsRt =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr uint32_t kNvBs = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
constexpr size_t kDefaultsImageSize = 0x200;

void Put16(Bytes& out, uint16_t v)
{
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

void PutUcs2(Bytes& out, std::u16string_view text)
{
    for (char16_t c : text) {
        Put16(out, c);
    }
    Put16(out, 0);
}

Bytes Ascii(std::string_view text)
{
    Bytes out(text.begin(), text.end());
    out.push_back(0);
    return out;
}

Bytes U16Array(std::initializer_list<uint16_t> values)
{
    Bytes out;
    for (uint16_t v : values) {
        Put16(out, v);
    }
    return out;
}

// An EFI_LOAD_OPTION (UEFI specification, 3.1.3): active, a description and
// a device path of one media file-path node to the removable-media loader.
Bytes LoadOption(std::u16string_view description, std::u16string_view path)
{
    Bytes filePath;
    const uint16_t nodeLength = uint16_t(4 + (path.size() + 1) * 2);
    filePath.push_back(0x04); // media device path
    filePath.push_back(0x04); // file path
    Put16(filePath, nodeLength);
    PutUcs2(filePath, path);
    for (uint8_t b : {0x7F, 0xFF, 0x04, 0x00}) { // end of the whole path
        filePath.push_back(b);
    }

    Bytes option = {0x01, 0x00, 0x00, 0x00}; // LOAD_OPTION_ACTIVE
    Put16(option, uint16_t(filePath.size()));
    PutUcs2(option, description);
    option.insert(option.end(), filePath.begin(), filePath.end());
    return option;
}

// Setup bytes as the setup browser would leave them; the values only need to
// look like a structure in a hex dump.
Bytes SetupBytes(uint8_t variant)
{
    Bytes setup = {0x01, 0x00, 0x05, 0x01, 0x00, 0x01, 0x01, 0x00, 0x02, 0x00, 0x00, 0x01,
                   0x03, 0x00, 0x3C, 0x00, 0x00, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00, variant};
    return setup;
}

VariableSpec Variable(std::u16string name, const EFI_GUID& guid, Bytes data, uint32_t attributes = kNvBsRt)
{
    VariableSpec variable;
    variable.Name = std::move(name);
    variable.Guid = guid;
    variable.Data = std::move(data);
    variable.Attributes = attributes;
    return variable;
}

// "StdDefaults": a bare store image of its own, GUID table at its end. Default
// images built with the firmware carry checksummed records.
Bytes StdDefaultsImage()
{
    StoreImageBuilder defaults(kDefaultsImageSize);
    VariableSpec setup = Variable(u"Setup", SETUP_VARIABLE_GUID, SetupBytes(0x00));
    setup.Checksum = true;
    defaults.AddVariable(setup);
    VariableSpec pchSetup = Variable(u"PchSetup", SETUP_VARIABLE_GUID, {0x01, 0x01, 0x00, 0x02, 0x00, 0x00, 0x01, 0x00});
    pchSetup.Checksum = true;
    defaults.AddVariable(pchSetup);
    return defaults.Take();
}

} // namespace

std::vector<uint8_t> BuildSampleImage()
{
    StoreImageBuilder store = StoreImageBuilder::MainStore(kSampleStoreSize);

    store.AddVariable(Variable(u"Boot0000", EFI_GLOBAL_VARIABLE, LoadOption(u"UEFI OS", u"\\EFI\\BOOT\\BOOTX64.EFI")));
    const size_t boot0001 =
        store.AddVariable(Variable(u"Boot0001", EFI_GLOBAL_VARIABLE, LoadOption(u"UEFI Shell", u"\\EFI\\Shell.efi")));
    const size_t bootOrder = store.AddVariable(Variable(u"BootOrder", EFI_GLOBAL_VARIABLE, U16Array({0x0001, 0x0000})));
    VariableSpec lang = Variable(u"Lang", EFI_GLOBAL_VARIABLE, Ascii("eng"));
    lang.ForceUcs2 = true; // written by an older driver that kept names as UCS-2
    store.AddVariable(lang);
    store.AddVariable(Variable(u"PlatformLang", EFI_GLOBAL_VARIABLE, Ascii("en-US")));
    const size_t timeout = store.AddVariable(Variable(u"Timeout", EFI_GLOBAL_VARIABLE, U16Array({5})));
    store.AddVariable(Variable(u"Setup", SETUP_VARIABLE_GUID, SetupBytes(0x01)));
    VariableSpec stdDefaults = Variable(u"StdDefaults", NVRAM_DEFAULTS_GUID, StdDefaultsImage(), kNvBs);
    stdDefaults.FullGuid = true;
    store.AddVariable(stdDefaults);

    // The shell option was removed: BootOrder got an update, Boot0001 was deleted.
    store.AddUpdate(bootOrder, U16Array({0x0000}));
    store.Delete(boot0001);
    // A reset after this update was complete but before its Next link was
    // programmed: readers keep the old Timeout.
    host::UpdateSpec unlinked;
    unlinked.Link = false;
    store.AddUpdate(timeout, U16Array({0}), unlinked);
    // And a boot option whose append was cut before its signature was written.
    VariableSpec torn = Variable(u"Boot0002", EFI_GLOBAL_VARIABLE, LoadOption(u"PXE IPv4", u"\\pxeboot.efi"));
    torn.Torn = true;
    store.AddVariable(torn);
    return store.Take();
}

} // namespace varsim
