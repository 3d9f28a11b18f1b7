#pragma once
// Who may talk to the native host: the host's name in the browsers' manifests and the
// extension's fixed id in each browser. The build fills these into the WebExtension
// (extension/webext: its manifest and background script), and the client's installer into the
// host manifests, from here.
// The Chromium id is the one the manifest's public "key" gives the unpacked extension.

namespace lintara::webext {

inline constexpr char kNativeHostName[] = "com.lintara.nubo";
inline constexpr char kChromiumExtensionId[] = "pinhbcnebdaemplhjnkcmblfcpgpajap";
inline constexpr char kFirefoxExtensionId[] = "nubo@lintara";
inline constexpr char kNativeHostDescription[] = "Lintara Nubo: link groups of the page for KWardex";

}  // namespace lintara::webext
