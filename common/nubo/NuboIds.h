#pragma once
// The identifiers both sides of the extension's boundary use: the extension registers and
// serves these classes and interfaces, the client creates its object by them in the mini
// browser and checks its registration; and the key where the client's installation records
// its program, which the extension's hand-off reads to start the client.

#include "platform/com/Unknown.h"

namespace lintara::browser {

// Class, interface and library identifiers.
inline constexpr com::Guid LIBID_NuboLib = com::MakeGuid("{2F6B9C41-7E0A-4D35-B8C2-91D4A6E0537C}");
inline constexpr com::Guid CLSID_NuboGetter = com::MakeGuid("{5D2E7A13-8C4B-4F60-9A1D-3E7B52C0F6A8}");
inline constexpr com::Guid CLSID_IMyIF = com::MakeGuid("{B14C8E27-3A9D-4F1B-A6E5-0C7D29F8B316}");
inline constexpr com::Guid IID_INuboGetter = com::MakeGuid("{7C3E91A2-4D58-4B16-9E0F-2A6B83D5C471}");
inline constexpr com::Guid IID_IIMyIF = com::MakeGuid("{A6D40B73-1E92-4C5A-8F37-5B09E2C61D84}");
inline constexpr com::Guid DIID_INuboGetterEvents = com::MakeGuid("{4A7D0E92-1C6B-4E38-B5F7-A2093D6C8E14}");
inline constexpr com::Guid APPID_Nubo = com::MakeGuid("{E38A1D5C-6B2F-4A97-8D04-5F1C73B92E61}");
// The browser's own handler of extension toolbar buttons, named in the button's registration.
inline constexpr com::Guid CLSID_ToolbarButtonHandler = com::MakeGuid("{1FBA04EE-3024-11d2-8F1F-0000F87ABD16}");

// Where the client's installation records its program.
inline constexpr char kAppPathsKey[] =
    "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\KWardex.exe";

}  // namespace lintara::browser
