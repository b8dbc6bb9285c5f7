#include "velmot/ui/model/AboutPaneModel.hpp"

namespace velmot::ui::Notices {

// Broken by hand at 70 characters at most; the About pane writes it out as it stands.
const std::string_view text = R"(velmot

Recording

Velmot records the microphone while you hold the push-to-talk key and
transcribes it on this Mac. Laws on recording conversations differ by
country, state and situation, and in many places every participant
must consent. Complying with the law that applies to you is your own
responsibility.

Open source

Velmot uses the components below. Their licences are reproduced in
full at the links given.

Qt 6 (Widgets, Gui) — GNU Lesser General Public License v3.0
  The Qt Company Ltd. and other contributors.
  Linked dynamically.
  https://www.qt.io
  https://www.gnu.org/licenses/lgpl-3.0.html

ICU — Unicode License v3
  Unicode, Inc. and others.
  https://icu.unicode.org
  https://www.unicode.org/license.txt

FFmpeg (libavformat, libavcodec, libavutil) — GNU Lesser General
Public License v2.1 or later
  The FFmpeg developers. Loaded when an audio file is first decoded.
  https://ffmpeg.org
  https://www.gnu.org/licenses/old-licenses/lgpl-2.1.html

libsoxr — GNU Lesser General Public License v2.1 or later
  Rob Sykes and contributors.
  https://sourceforge.net/projects/soxr/
  https://www.gnu.org/licenses/old-licenses/lgpl-2.1.html

libsodium — ISC License
  Frank Denis and contributors. Checks the update feed's signatures.
  https://libsodium.org
  https://opensource.org/license/isc-license-txt

OpenSSL — Apache License 2.0
  The OpenSSL Project Authors.
  https://www.openssl.org
  https://www.apache.org/licenses/LICENSE-2.0

cpp-httplib — MIT License
  Yuji Hirose and contributors.
  https://github.com/yhirose/cpp-httplib
  https://opensource.org/license/mit

libsecret — GNU Lesser General Public License v2.1 or later
  The GNOME Project and contributors.
  https://gitlab.gnome.org/GNOME/libsecret
  https://www.gnu.org/licenses/old-licenses/lgpl-2.1.html

libarchive — BSD 2-Clause License
  Tim Kientzle and contributors. Unpacks verified updates.
  https://www.libarchive.org
  https://github.com/libarchive/libarchive/blob/master/COPYING

pugixml — MIT License
  Arseny Kapoulkine. Reads the update feed and property lists.
  https://pugixml.org
  https://opensource.org/license/mit

JSON for Modern C++ — MIT License
  Niels Lohmann and contributors.
  https://github.com/nlohmann/json
  https://opensource.org/license/mit

CLI11 — BSD 3-Clause License
  Henry Schreiner and contributors. Parses the command line.
  https://github.com/CLIUtils/CLI11
  https://github.com/CLIUtils/CLI11/blob/main/LICENSE

{fmt} — MIT License
  Victor Zverovich and contributors.
  https://fmt.dev
  https://github.com/fmtlib/fmt/blob/master/LICENSE

DejaVu fonts — Bitstream Vera Fonts License, with the DejaVu changes
in the public domain
  Bitstream, Inc. and the DejaVu fonts team.
  https://dejavu-fonts.github.io
  https://dejavu-fonts.github.io/License.html

Speech and speaker models

The models are downloaded when first needed and stored on this Mac.
They are not redistributed with Velmot.

Parakeet TDT 0.6B v3 — Creative Commons Attribution 4.0
  NVIDIA.
  https://huggingface.co/nvidia/parakeet-tdt-0.6b-v3
  https://creativecommons.org/licenses/by/4.0/

Parakeet TDT 0.6B v2 — Creative Commons Attribution 4.0
  NVIDIA.
  https://huggingface.co/nvidia/parakeet-tdt-0.6b-v2
  https://creativecommons.org/licenses/by/4.0/

Whisper — MIT License
  OpenAI.
  https://github.com/openai/whisper
  https://github.com/openai/whisper/blob/main/LICENSE
)";

} // namespace velmot::ui::Notices
