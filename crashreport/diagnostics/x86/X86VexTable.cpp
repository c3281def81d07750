// The VEX opcode rows: map (1 = 0x0F, 2 = 0x0F 0x38, 3 = 0x0F 0x3A), opcode, implied prefix
// (0 none, 1 0x66, 2 0xF3, 3 0xF2), operand form, constraints, name. Sources: Intel SDM
// vol. 2, the opcode maps of appendix A (the "v" forms) and the instruction pages for the
// VEX.L, VEX.W and vvvv constraints. Rows are sorted by map, opcode and prefix; the checks
// at the end of the file stop the build when a row breaks the order or the form rules.
#include "crashreport/diagnostics/x86/X86Vex.h"

#include <iterator>

namespace X86 {
namespace {

using F = TVexForm;
// Short aliases of the flag constants from X86Vex.h, so each row fits on one line. A row's flags
// are these values ORed together, and 0 means none. RowsAreSound rejects a row that sets both L0
// and L1, or both W0 and W1.
constexpr uint16_t L0 = VexL0, L1 = VexL1, W0 = VexW0, W1 = VexW1, NoV = VexNoV;
// The checks below keep Mem and Reg apart in any one row. Sc, RmX and RegX have no build-time rule
// of their own in this file.
constexpr uint16_t Mem = VexMemory, Reg = VexRegister, Sc = VexScalar, RmX = VexRmXmm;
// Grp must be set exactly on the rows whose name holds '|' separators. ByW, like ByL, must be set
// exactly on the rows whose name holds a '/' pair. Gen is not checked here.
constexpr uint16_t RegX = VexRegXmm, Gen = VexWritesGeneral, Grp = VexGroup, ByW = VexByW;
// Fma4 is the name used here for VexW1Swaps, and it appears only on the AMD four-operand rows of
// map 3. Vsib appears only on the gather rows of map 2.
constexpr uint16_t ByL = VexByL, Vsib = VexVsib, Fma4 = VexW1Swaps;

// clang-format off
constexpr TVexRow Rows[] = {
    // ---- map 1 (0x0F) ----
    {1, 0x10, 0, F::VW, NoV, "vmovups"},          {1, 0x10, 1, F::VW, NoV, "vmovupd"},
    {1, 0x10, 2, F::VHW, Sc, "vmovss"},           {1, 0x10, 3, F::VHW, Sc, "vmovsd"},
    {1, 0x11, 0, F::WV, NoV, "vmovups"},          {1, 0x11, 1, F::WV, NoV, "vmovupd"},
    {1, 0x11, 2, F::VHW, Sc, "vmovss"},           {1, 0x11, 3, F::VHW, Sc, "vmovsd"},
    {1, 0x12, 0, F::VHW, L0, "vmovlps"},          {1, 0x12, 1, F::VHM, L0 | Mem, "vmovlpd"},
    {1, 0x12, 2, F::VW, NoV, "vmovsldup"},        {1, 0x12, 3, F::VW, NoV, "vmovddup"},
    {1, 0x13, 0, F::WV, L0 | NoV | Mem, "vmovlps"}, {1, 0x13, 1, F::WV, L0 | NoV | Mem, "vmovlpd"},
    {1, 0x14, 0, F::VHW, 0, "vunpcklps"},         {1, 0x14, 1, F::VHW, 0, "vunpcklpd"},
    {1, 0x15, 0, F::VHW, 0, "vunpckhps"},         {1, 0x15, 1, F::VHW, 0, "vunpckhpd"},
    {1, 0x16, 0, F::VHW, L0, "vmovhps"},          {1, 0x16, 1, F::VHM, L0 | Mem, "vmovhpd"},
    {1, 0x16, 2, F::VW, NoV, "vmovshdup"},
    {1, 0x17, 0, F::WV, L0 | NoV | Mem, "vmovhps"}, {1, 0x17, 1, F::WV, L0 | NoV | Mem, "vmovhpd"},
    {1, 0x28, 0, F::VW, NoV, "vmovaps"},          {1, 0x28, 1, F::VW, NoV, "vmovapd"},
    {1, 0x29, 0, F::WV, NoV, "vmovaps"},          {1, 0x29, 1, F::WV, NoV, "vmovapd"},
    {1, 0x2A, 2, F::VHE, Sc, "vcvtsi2ss"},        {1, 0x2A, 3, F::VHE, Sc, "vcvtsi2sd"},
    {1, 0x2B, 0, F::WV, NoV | Mem, "vmovntps"},   {1, 0x2B, 1, F::WV, NoV | Mem, "vmovntpd"},
    {1, 0x2C, 2, F::GW, NoV | Sc | Gen, "vcvttss2si"}, {1, 0x2C, 3, F::GW, NoV | Sc | Gen, "vcvttsd2si"},
    {1, 0x2D, 2, F::GW, NoV | Sc | Gen, "vcvtss2si"},  {1, 0x2D, 3, F::GW, NoV | Sc | Gen, "vcvtsd2si"},
    {1, 0x2E, 0, F::VW, NoV | Sc, "vucomiss"},    {1, 0x2E, 1, F::VW, NoV | Sc, "vucomisd"},
    {1, 0x2F, 0, F::VW, NoV | Sc, "vcomiss"},     {1, 0x2F, 1, F::VW, NoV | Sc, "vcomisd"},
    {1, 0x50, 0, F::GU, NoV | Reg | Gen, "vmovmskps"}, {1, 0x50, 1, F::GU, NoV | Reg | Gen, "vmovmskpd"},
    {1, 0x51, 0, F::VW, NoV, "vsqrtps"},          {1, 0x51, 1, F::VW, NoV, "vsqrtpd"},
    {1, 0x51, 2, F::VHW, Sc, "vsqrtss"},          {1, 0x51, 3, F::VHW, Sc, "vsqrtsd"},
    {1, 0x52, 0, F::VW, NoV, "vrsqrtps"},         {1, 0x52, 2, F::VHW, Sc, "vrsqrtss"},
    {1, 0x53, 0, F::VW, NoV, "vrcpps"},           {1, 0x53, 2, F::VHW, Sc, "vrcpss"},
    {1, 0x54, 0, F::VHW, 0, "vandps"},            {1, 0x54, 1, F::VHW, 0, "vandpd"},
    {1, 0x55, 0, F::VHW, 0, "vandnps"},           {1, 0x55, 1, F::VHW, 0, "vandnpd"},
    {1, 0x56, 0, F::VHW, 0, "vorps"},             {1, 0x56, 1, F::VHW, 0, "vorpd"},
    {1, 0x57, 0, F::VHW, 0, "vxorps"},            {1, 0x57, 1, F::VHW, 0, "vxorpd"},
    {1, 0x58, 0, F::VHW, 0, "vaddps"},            {1, 0x58, 1, F::VHW, 0, "vaddpd"},
    {1, 0x58, 2, F::VHW, Sc, "vaddss"},           {1, 0x58, 3, F::VHW, Sc, "vaddsd"},
    {1, 0x59, 0, F::VHW, 0, "vmulps"},            {1, 0x59, 1, F::VHW, 0, "vmulpd"},
    {1, 0x59, 2, F::VHW, Sc, "vmulss"},           {1, 0x59, 3, F::VHW, Sc, "vmulsd"},
    {1, 0x5A, 0, F::VW, NoV | RmX, "vcvtps2pd"},  {1, 0x5A, 1, F::VW, NoV | RegX, "vcvtpd2ps"},
    {1, 0x5A, 2, F::VHW, Sc, "vcvtss2sd"},        {1, 0x5A, 3, F::VHW, Sc, "vcvtsd2ss"},
    {1, 0x5B, 0, F::VW, NoV, "vcvtdq2ps"},        {1, 0x5B, 1, F::VW, NoV, "vcvtps2dq"},
    {1, 0x5B, 2, F::VW, NoV, "vcvttps2dq"},
    {1, 0x5C, 0, F::VHW, 0, "vsubps"},            {1, 0x5C, 1, F::VHW, 0, "vsubpd"},
    {1, 0x5C, 2, F::VHW, Sc, "vsubss"},           {1, 0x5C, 3, F::VHW, Sc, "vsubsd"},
    {1, 0x5D, 0, F::VHW, 0, "vminps"},            {1, 0x5D, 1, F::VHW, 0, "vminpd"},
    {1, 0x5D, 2, F::VHW, Sc, "vminss"},           {1, 0x5D, 3, F::VHW, Sc, "vminsd"},
    {1, 0x5E, 0, F::VHW, 0, "vdivps"},            {1, 0x5E, 1, F::VHW, 0, "vdivpd"},
    {1, 0x5E, 2, F::VHW, Sc, "vdivss"},           {1, 0x5E, 3, F::VHW, Sc, "vdivsd"},
    {1, 0x5F, 0, F::VHW, 0, "vmaxps"},            {1, 0x5F, 1, F::VHW, 0, "vmaxpd"},
    {1, 0x5F, 2, F::VHW, Sc, "vmaxss"},           {1, 0x5F, 3, F::VHW, Sc, "vmaxsd"},
    {1, 0x60, 1, F::VHW, 0, "vpunpcklbw"},        {1, 0x61, 1, F::VHW, 0, "vpunpcklwd"},
    {1, 0x62, 1, F::VHW, 0, "vpunpckldq"},        {1, 0x63, 1, F::VHW, 0, "vpacksswb"},
    {1, 0x64, 1, F::VHW, 0, "vpcmpgtb"},          {1, 0x65, 1, F::VHW, 0, "vpcmpgtw"},
    {1, 0x66, 1, F::VHW, 0, "vpcmpgtd"},          {1, 0x67, 1, F::VHW, 0, "vpackuswb"},
    {1, 0x68, 1, F::VHW, 0, "vpunpckhbw"},        {1, 0x69, 1, F::VHW, 0, "vpunpckhwd"},
    {1, 0x6A, 1, F::VHW, 0, "vpunpckhdq"},        {1, 0x6B, 1, F::VHW, 0, "vpackssdw"},
    {1, 0x6C, 1, F::VHW, 0, "vpunpcklqdq"},       {1, 0x6D, 1, F::VHW, 0, "vpunpckhqdq"},
    {1, 0x6E, 1, F::VE, L0 | NoV, "vmovd"},
    {1, 0x6F, 1, F::VW, NoV, "vmovdqa"},          {1, 0x6F, 2, F::VW, NoV, "vmovdqu"},
    {1, 0x70, 1, F::VWI, NoV, "vpshufd"},         {1, 0x70, 2, F::VWI, NoV, "vpshufhw"},
    {1, 0x70, 3, F::VWI, NoV, "vpshuflw"},
    {1, 0x71, 1, F::HUI, Reg | Grp, "||vpsrlw||vpsraw||vpsllw|"},
    {1, 0x72, 1, F::HUI, Reg | Grp, "||vpsrld||vpsrad||vpslld|"},
    {1, 0x73, 1, F::HUI, Reg | Grp, "||vpsrlq|vpsrldq|||vpsllq|vpslldq"},
    {1, 0x74, 1, F::VHW, 0, "vpcmpeqb"},          {1, 0x75, 1, F::VHW, 0, "vpcmpeqw"},
    {1, 0x76, 1, F::VHW, 0, "vpcmpeqd"},
    {1, 0x77, 0, F::None, NoV | ByL, "vzeroupper/vzeroall"},
    {1, 0x7C, 1, F::VHW, 0, "vhaddpd"},           {1, 0x7C, 3, F::VHW, 0, "vhaddps"},
    {1, 0x7D, 1, F::VHW, 0, "vhsubpd"},           {1, 0x7D, 3, F::VHW, 0, "vhsubps"},
    {1, 0x7E, 1, F::EV, L0 | NoV | Gen, "vmovd"}, {1, 0x7E, 2, F::VW, L0 | NoV | Sc, "vmovq"},
    {1, 0x7F, 1, F::WV, NoV, "vmovdqa"},          {1, 0x7F, 2, F::WV, NoV, "vmovdqu"},
    {1, 0xAE, 0, F::M, L0 | NoV | Mem | Grp, "||vldmxcsr|vstmxcsr||||"},
    {1, 0xC2, 0, F::VHWI, 0, "vcmpps"},           {1, 0xC2, 1, F::VHWI, 0, "vcmppd"},
    {1, 0xC2, 2, F::VHWI, Sc, "vcmpss"},          {1, 0xC2, 3, F::VHWI, Sc, "vcmpsd"},
    {1, 0xC4, 1, F::VHEI, L0, "vpinsrw"},         {1, 0xC5, 1, F::GUI, L0 | NoV | Reg | Gen, "vpextrw"},
    {1, 0xC6, 0, F::VHWI, 0, "vshufps"},          {1, 0xC6, 1, F::VHWI, 0, "vshufpd"},
    {1, 0xD0, 1, F::VHW, 0, "vaddsubpd"},         {1, 0xD0, 3, F::VHW, 0, "vaddsubps"},
    {1, 0xD1, 1, F::VHW, RmX, "vpsrlw"},          {1, 0xD2, 1, F::VHW, RmX, "vpsrld"},
    {1, 0xD3, 1, F::VHW, RmX, "vpsrlq"},          {1, 0xD4, 1, F::VHW, 0, "vpaddq"},
    {1, 0xD5, 1, F::VHW, 0, "vpmullw"},           {1, 0xD6, 1, F::WV, L0 | NoV | Sc, "vmovq"},
    {1, 0xD7, 1, F::GU, NoV | Reg | Gen, "vpmovmskb"},
    {1, 0xD8, 1, F::VHW, 0, "vpsubusb"},          {1, 0xD9, 1, F::VHW, 0, "vpsubusw"},
    {1, 0xDA, 1, F::VHW, 0, "vpminub"},           {1, 0xDB, 1, F::VHW, 0, "vpand"},
    {1, 0xDC, 1, F::VHW, 0, "vpaddusb"},          {1, 0xDD, 1, F::VHW, 0, "vpaddusw"},
    {1, 0xDE, 1, F::VHW, 0, "vpmaxub"},           {1, 0xDF, 1, F::VHW, 0, "vpandn"},
    {1, 0xE0, 1, F::VHW, 0, "vpavgb"},            {1, 0xE1, 1, F::VHW, RmX, "vpsraw"},
    {1, 0xE2, 1, F::VHW, RmX, "vpsrad"},          {1, 0xE3, 1, F::VHW, 0, "vpavgw"},
    {1, 0xE4, 1, F::VHW, 0, "vpmulhuw"},          {1, 0xE5, 1, F::VHW, 0, "vpmulhw"},
    {1, 0xE6, 1, F::VW, NoV | RegX, "vcvttpd2dq"}, {1, 0xE6, 2, F::VW, NoV | RmX, "vcvtdq2pd"},
    {1, 0xE6, 3, F::VW, NoV | RegX, "vcvtpd2dq"},
    {1, 0xE7, 1, F::WV, NoV | Mem, "vmovntdq"},
    {1, 0xE8, 1, F::VHW, 0, "vpsubsb"},           {1, 0xE9, 1, F::VHW, 0, "vpsubsw"},
    {1, 0xEA, 1, F::VHW, 0, "vpminsw"},           {1, 0xEB, 1, F::VHW, 0, "vpor"},
    {1, 0xEC, 1, F::VHW, 0, "vpaddsb"},           {1, 0xED, 1, F::VHW, 0, "vpaddsw"},
    {1, 0xEE, 1, F::VHW, 0, "vpmaxsw"},           {1, 0xEF, 1, F::VHW, 0, "vpxor"},
    {1, 0xF0, 3, F::VW, NoV | Mem, "vlddqu"},
    {1, 0xF1, 1, F::VHW, RmX, "vpsllw"},          {1, 0xF2, 1, F::VHW, RmX, "vpslld"},
    {1, 0xF3, 1, F::VHW, RmX, "vpsllq"},          {1, 0xF4, 1, F::VHW, 0, "vpmuludq"},
    {1, 0xF5, 1, F::VHW, 0, "vpmaddwd"},          {1, 0xF6, 1, F::VHW, 0, "vpsadbw"},
    {1, 0xF7, 1, F::VW, L0 | NoV | Reg, "vmaskmovdqu"},
    {1, 0xF8, 1, F::VHW, 0, "vpsubb"},            {1, 0xF9, 1, F::VHW, 0, "vpsubw"},
    {1, 0xFA, 1, F::VHW, 0, "vpsubd"},            {1, 0xFB, 1, F::VHW, 0, "vpsubq"},
    {1, 0xFC, 1, F::VHW, 0, "vpaddb"},            {1, 0xFD, 1, F::VHW, 0, "vpaddw"},
    {1, 0xFE, 1, F::VHW, 0, "vpaddd"},
    // ---- map 2 (0x0F 0x38) ----
    {2, 0x00, 1, F::VHW, 0, "vpshufb"},           {2, 0x01, 1, F::VHW, 0, "vphaddw"},
    {2, 0x02, 1, F::VHW, 0, "vphaddd"},           {2, 0x03, 1, F::VHW, 0, "vphaddsw"},
    {2, 0x04, 1, F::VHW, 0, "vpmaddubsw"},        {2, 0x05, 1, F::VHW, 0, "vphsubw"},
    {2, 0x06, 1, F::VHW, 0, "vphsubd"},           {2, 0x07, 1, F::VHW, 0, "vphsubsw"},
    {2, 0x08, 1, F::VHW, 0, "vpsignb"},           {2, 0x09, 1, F::VHW, 0, "vpsignw"},
    {2, 0x0A, 1, F::VHW, 0, "vpsignd"},           {2, 0x0B, 1, F::VHW, 0, "vpmulhrsw"},
    {2, 0x0C, 1, F::VHW, W0, "vpermilps"},        {2, 0x0D, 1, F::VHW, W0, "vpermilpd"},
    {2, 0x0E, 1, F::VW, W0 | NoV, "vtestps"},     {2, 0x0F, 1, F::VW, W0 | NoV, "vtestpd"},
    {2, 0x13, 1, F::VW, W0 | NoV | RmX, "vcvtph2ps"},
    {2, 0x16, 1, F::VHW, W0 | L1, "vpermps"},     {2, 0x17, 1, F::VW, NoV, "vptest"},
    {2, 0x18, 1, F::VW, W0 | NoV | RmX, "vbroadcastss"},
    {2, 0x19, 1, F::VW, W0 | L1 | NoV | RmX, "vbroadcastsd"},
    {2, 0x1A, 1, F::VW, W0 | L1 | NoV | Mem, "vbroadcastf128"},
    {2, 0x1C, 1, F::VW, NoV, "vpabsb"},           {2, 0x1D, 1, F::VW, NoV, "vpabsw"},
    {2, 0x1E, 1, F::VW, NoV, "vpabsd"},
    {2, 0x20, 1, F::VW, NoV | RmX, "vpmovsxbw"},  {2, 0x21, 1, F::VW, NoV | RmX, "vpmovsxbd"},
    {2, 0x22, 1, F::VW, NoV | RmX, "vpmovsxbq"},  {2, 0x23, 1, F::VW, NoV | RmX, "vpmovsxwd"},
    {2, 0x24, 1, F::VW, NoV | RmX, "vpmovsxwq"},  {2, 0x25, 1, F::VW, NoV | RmX, "vpmovsxdq"},
    {2, 0x28, 1, F::VHW, 0, "vpmuldq"},           {2, 0x29, 1, F::VHW, 0, "vpcmpeqq"},
    {2, 0x2A, 1, F::VW, NoV | Mem, "vmovntdqa"},  {2, 0x2B, 1, F::VHW, 0, "vpackusdw"},
    {2, 0x2C, 1, F::VHM, W0 | Mem, "vmaskmovps"}, {2, 0x2D, 1, F::VHM, W0 | Mem, "vmaskmovpd"},
    {2, 0x2E, 1, F::MHV, W0 | Mem, "vmaskmovps"}, {2, 0x2F, 1, F::MHV, W0 | Mem, "vmaskmovpd"},
    {2, 0x30, 1, F::VW, NoV | RmX, "vpmovzxbw"},  {2, 0x31, 1, F::VW, NoV | RmX, "vpmovzxbd"},
    {2, 0x32, 1, F::VW, NoV | RmX, "vpmovzxbq"},  {2, 0x33, 1, F::VW, NoV | RmX, "vpmovzxwd"},
    {2, 0x34, 1, F::VW, NoV | RmX, "vpmovzxwq"},  {2, 0x35, 1, F::VW, NoV | RmX, "vpmovzxdq"},
    {2, 0x36, 1, F::VHW, W0 | L1, "vpermd"},      {2, 0x37, 1, F::VHW, 0, "vpcmpgtq"},
    {2, 0x38, 1, F::VHW, 0, "vpminsb"},           {2, 0x39, 1, F::VHW, 0, "vpminsd"},
    {2, 0x3A, 1, F::VHW, 0, "vpminuw"},           {2, 0x3B, 1, F::VHW, 0, "vpminud"},
    {2, 0x3C, 1, F::VHW, 0, "vpmaxsb"},           {2, 0x3D, 1, F::VHW, 0, "vpmaxsd"},
    {2, 0x3E, 1, F::VHW, 0, "vpmaxuw"},           {2, 0x3F, 1, F::VHW, 0, "vpmaxud"},
    {2, 0x40, 1, F::VHW, 0, "vpmulld"},           {2, 0x41, 1, F::VW, L0 | NoV, "vphminposuw"},
    {2, 0x45, 1, F::VHW, ByW, "vpsrlvd/vpsrlvq"}, {2, 0x46, 1, F::VHW, W0, "vpsravd"},
    {2, 0x47, 1, F::VHW, ByW, "vpsllvd/vpsllvq"},
    {2, 0x58, 1, F::VW, W0 | NoV | RmX, "vpbroadcastd"},
    {2, 0x59, 1, F::VW, W0 | NoV | RmX, "vpbroadcastq"},
    {2, 0x5A, 1, F::VW, W0 | L1 | NoV | Mem, "vbroadcasti128"},
    {2, 0x78, 1, F::VW, W0 | NoV | RmX, "vpbroadcastb"},
    {2, 0x79, 1, F::VW, W0 | NoV | RmX, "vpbroadcastw"},
    {2, 0x8C, 1, F::VHM, Mem | ByW, "vpmaskmovd/vpmaskmovq"},
    {2, 0x8E, 1, F::MHV, Mem | ByW, "vpmaskmovd/vpmaskmovq"},
    {2, 0x90, 1, F::VMH, Mem | Vsib | ByW, "vpgatherdd/vpgatherdq"},
    {2, 0x91, 1, F::VMH, Mem | Vsib | ByW, "vpgatherqd/vpgatherqq"},
    {2, 0x92, 1, F::VMH, Mem | Vsib | ByW, "vgatherdps/vgatherdpd"},
    {2, 0x93, 1, F::VMH, Mem | Vsib | ByW, "vgatherqps/vgatherqpd"},
    {2, 0x96, 1, F::VHW, ByW, "vfmaddsub132ps/vfmaddsub132pd"},
    {2, 0x97, 1, F::VHW, ByW, "vfmsubadd132ps/vfmsubadd132pd"},
    {2, 0x98, 1, F::VHW, ByW, "vfmadd132ps/vfmadd132pd"},
    {2, 0x99, 1, F::VHW, ByW | Sc, "vfmadd132ss/vfmadd132sd"},
    {2, 0x9A, 1, F::VHW, ByW, "vfmsub132ps/vfmsub132pd"},
    {2, 0x9B, 1, F::VHW, ByW | Sc, "vfmsub132ss/vfmsub132sd"},
    {2, 0x9C, 1, F::VHW, ByW, "vfnmadd132ps/vfnmadd132pd"},
    {2, 0x9D, 1, F::VHW, ByW | Sc, "vfnmadd132ss/vfnmadd132sd"},
    {2, 0x9E, 1, F::VHW, ByW, "vfnmsub132ps/vfnmsub132pd"},
    {2, 0x9F, 1, F::VHW, ByW | Sc, "vfnmsub132ss/vfnmsub132sd"},
    {2, 0xA6, 1, F::VHW, ByW, "vfmaddsub213ps/vfmaddsub213pd"},
    {2, 0xA7, 1, F::VHW, ByW, "vfmsubadd213ps/vfmsubadd213pd"},
    {2, 0xA8, 1, F::VHW, ByW, "vfmadd213ps/vfmadd213pd"},
    {2, 0xA9, 1, F::VHW, ByW | Sc, "vfmadd213ss/vfmadd213sd"},
    {2, 0xAA, 1, F::VHW, ByW, "vfmsub213ps/vfmsub213pd"},
    {2, 0xAB, 1, F::VHW, ByW | Sc, "vfmsub213ss/vfmsub213sd"},
    {2, 0xAC, 1, F::VHW, ByW, "vfnmadd213ps/vfnmadd213pd"},
    {2, 0xAD, 1, F::VHW, ByW | Sc, "vfnmadd213ss/vfnmadd213sd"},
    {2, 0xAE, 1, F::VHW, ByW, "vfnmsub213ps/vfnmsub213pd"},
    {2, 0xAF, 1, F::VHW, ByW | Sc, "vfnmsub213ss/vfnmsub213sd"},
    {2, 0xB6, 1, F::VHW, ByW, "vfmaddsub231ps/vfmaddsub231pd"},
    {2, 0xB7, 1, F::VHW, ByW, "vfmsubadd231ps/vfmsubadd231pd"},
    {2, 0xB8, 1, F::VHW, ByW, "vfmadd231ps/vfmadd231pd"},
    {2, 0xB9, 1, F::VHW, ByW | Sc, "vfmadd231ss/vfmadd231sd"},
    {2, 0xBA, 1, F::VHW, ByW, "vfmsub231ps/vfmsub231pd"},
    {2, 0xBB, 1, F::VHW, ByW | Sc, "vfmsub231ss/vfmsub231sd"},
    {2, 0xBC, 1, F::VHW, ByW, "vfnmadd231ps/vfnmadd231pd"},
    {2, 0xBD, 1, F::VHW, ByW | Sc, "vfnmadd231ss/vfnmadd231sd"},
    {2, 0xBE, 1, F::VHW, ByW, "vfnmsub231ps/vfnmsub231pd"},
    {2, 0xBF, 1, F::VHW, ByW | Sc, "vfnmsub231ss/vfnmsub231sd"},
    {2, 0xDB, 1, F::VW, L0 | NoV, "vaesimc"},     {2, 0xDC, 1, F::VHW, 0, "vaesenc"},
    {2, 0xDD, 1, F::VHW, 0, "vaesenclast"},       {2, 0xDE, 1, F::VHW, 0, "vaesdec"},
    {2, 0xDF, 1, F::VHW, 0, "vaesdeclast"},
    {2, 0xF2, 0, F::GBE, L0 | Gen, "andn"},
    {2, 0xF3, 0, F::BE, L0 | Gen | Grp, "|blsr|blsmsk|blsi||||"},
    {2, 0xF5, 0, F::GEB, L0 | Gen, "bzhi"},       {2, 0xF5, 2, F::GBE, L0 | Gen, "pext"},
    {2, 0xF5, 3, F::GBE, L0 | Gen, "pdep"},       {2, 0xF6, 3, F::GBE, L0 | Gen, "mulx"},
    {2, 0xF7, 0, F::GEB, L0 | Gen, "bextr"},      {2, 0xF7, 1, F::GEB, L0 | Gen, "shlx"},
    {2, 0xF7, 2, F::GEB, L0 | Gen, "sarx"},       {2, 0xF7, 3, F::GEB, L0 | Gen, "shrx"},
    // ---- map 3 (0x0F 0x3A), all with imm8 ----
    {3, 0x00, 1, F::VWI, W1 | L1 | NoV, "vpermq"}, {3, 0x01, 1, F::VWI, W1 | L1 | NoV, "vpermpd"},
    {3, 0x02, 1, F::VHWI, W0, "vpblendd"},
    {3, 0x04, 1, F::VWI, W0 | NoV, "vpermilps"},  {3, 0x05, 1, F::VWI, W0 | NoV, "vpermilpd"},
    {3, 0x06, 1, F::VHWI, W0 | L1, "vperm2f128"},
    {3, 0x08, 1, F::VWI, NoV, "vroundps"},        {3, 0x09, 1, F::VWI, NoV, "vroundpd"},
    {3, 0x0A, 1, F::VHWI, Sc, "vroundss"},        {3, 0x0B, 1, F::VHWI, Sc, "vroundsd"},
    {3, 0x0C, 1, F::VHWI, 0, "vblendps"},         {3, 0x0D, 1, F::VHWI, 0, "vblendpd"},
    {3, 0x0E, 1, F::VHWI, 0, "vpblendw"},         {3, 0x0F, 1, F::VHWI, 0, "vpalignr"},
    {3, 0x14, 1, F::EVI, L0 | NoV | Gen, "vpextrb"}, {3, 0x15, 1, F::EVI, L0 | NoV | Gen, "vpextrw"},
    {3, 0x16, 1, F::EVI, L0 | NoV | Gen, "vpextrd"}, {3, 0x17, 1, F::EVI, L0 | NoV | Gen, "vextractps"},
    {3, 0x18, 1, F::VHWI, W0 | L1 | RmX, "vinsertf128"},
    {3, 0x19, 1, F::WVI, W0 | L1 | NoV | RmX, "vextractf128"},
    {3, 0x1D, 1, F::WVI, W0 | NoV | RmX, "vcvtps2ph"},
    {3, 0x20, 1, F::VHEI, L0, "vpinsrb"},         {3, 0x21, 1, F::VHWI, L0 | Sc, "vinsertps"},
    {3, 0x22, 1, F::VHEI, L0, "vpinsrd"},
    {3, 0x38, 1, F::VHWI, W0 | L1 | RmX, "vinserti128"},
    {3, 0x39, 1, F::WVI, W0 | L1 | NoV | RmX, "vextracti128"},
    {3, 0x40, 1, F::VHWI, 0, "vdpps"},            {3, 0x41, 1, F::VHWI, L0, "vdppd"},
    {3, 0x42, 1, F::VHWI, 0, "vmpsadbw"},         {3, 0x44, 1, F::VHWI, 0, "vpclmulqdq"},
    {3, 0x46, 1, F::VHWI, W0 | L1, "vperm2i128"},
    {3, 0x4A, 1, F::VHWL, W0, "vblendvps"},       {3, 0x4B, 1, F::VHWL, W0, "vblendvpd"},
    {3, 0x4C, 1, F::VHWL, W0, "vpblendvb"},
    // AMD FMA4 (AMD64 Architecture Programmer's Manual vol. 4): four operands, the fourth a
    // register in imm8 bits 7..4; libgfortran's matmul routines carry them.
    {3, 0x5C, 1, F::VHWL, Fma4, "vfmaddsubps"},   {3, 0x5D, 1, F::VHWL, Fma4, "vfmaddsubpd"},
    {3, 0x5E, 1, F::VHWL, Fma4, "vfmsubaddps"},   {3, 0x5F, 1, F::VHWL, Fma4, "vfmsubaddpd"},
    {3, 0x60, 1, F::VWI, L0 | NoV, "vpcmpestrm"}, {3, 0x61, 1, F::VWI, L0 | NoV, "vpcmpestri"},
    {3, 0x62, 1, F::VWI, L0 | NoV, "vpcmpistrm"}, {3, 0x63, 1, F::VWI, L0 | NoV, "vpcmpistri"},
    {3, 0x68, 1, F::VHWL, Fma4, "vfmaddps"},      {3, 0x69, 1, F::VHWL, Fma4, "vfmaddpd"},
    {3, 0x6A, 1, F::VHWL, Fma4 | Sc, "vfmaddss"}, {3, 0x6B, 1, F::VHWL, Fma4 | Sc, "vfmaddsd"},
    {3, 0x6C, 1, F::VHWL, Fma4, "vfmsubps"},      {3, 0x6D, 1, F::VHWL, Fma4, "vfmsubpd"},
    {3, 0x6E, 1, F::VHWL, Fma4 | Sc, "vfmsubss"}, {3, 0x6F, 1, F::VHWL, Fma4 | Sc, "vfmsubsd"},
    {3, 0x78, 1, F::VHWL, Fma4, "vfnmaddps"},     {3, 0x79, 1, F::VHWL, Fma4, "vfnmaddpd"},
    {3, 0x7A, 1, F::VHWL, Fma4 | Sc, "vfnmaddss"}, {3, 0x7B, 1, F::VHWL, Fma4 | Sc, "vfnmaddsd"},
    {3, 0x7C, 1, F::VHWL, Fma4, "vfnmsubps"},     {3, 0x7D, 1, F::VHWL, Fma4, "vfnmsubpd"},
    {3, 0x7E, 1, F::VHWL, Fma4 | Sc, "vfnmsubss"}, {3, 0x7F, 1, F::VHWL, Fma4 | Sc, "vfnmsubsd"},
    {3, 0xDF, 1, F::VWI, L0 | NoV, "vaeskeygenassist"},
    {3, 0xF0, 3, F::GEI, L0 | NoV | Gen, "rorx"},
};
// clang-format on

constexpr int Key(const TVexRow& row) {
    // Packs a row's identity into one int: map from bit 16 up, opcode in bits 8 to 15, prefix code
    // in the low bits. Every opcode here is at most 0xFF and every pp at most 3, so the fields
    // never overlap. Comparing keys therefore orders rows by map, then opcode, then prefix.
    // Example: pdep {2, 0xF5, 3} gives 0x20000 | 0xF500 | 3 = 0x2F503, which sorts after bzhi at
    // 0x2F500 and pext at 0x2F502.
    return (row.map << 16) | (row.opcode << 8) | row.pp;
}

// Build-time checks of the rows: sorted and unique, known maps and prefixes, every map-3 row
// has an imm8, the flags agree with the form.
constexpr bool RowsAreSound() {
    // The static_assert below runs this whole loop at compile time. It returns false at the first
    // bad row, and the build error does not say which row that was. To find it, check each rule
    // below against recently added rows.
    for (std::size_t i = 0; i < std::size(Rows); ++i) {
        const TVexRow& row = Rows[i];
        // Map codes outside 1..3 and prefix codes above 3 are outside the encoding named at the
        // top of the file. An empty name is rejected, so every row FindVexRow can return has a
        // non-empty name.
        if (row.map < 1 || row.map > 3 || row.pp > 3 || row.name.empty()) return false;
        // Strictly increasing keys make the rows both sorted and unique, and the binary search in
        // FindVexRow needs both. An out-of-order row could be skipped by the search. A duplicate
        // (map, opcode, prefix) would leave one of the pair unreachable. A new row must go at its
        // key's place: for example, map 1, opcode 0x52, prefix 1 would go between vrsqrtps (pp 0)
        // and vrsqrtss (pp 2).
        if (i > 0 && Key(Rows[i - 1]) >= Key(row)) return false;
        // Every map-3 row needs a form that VexFormHasImmediate accepts. The VHWL rows of map 3
        // must pass this check too, so that function has to count VHWL as a form with an imm8.
        if (row.map == 3 && !VexFormHasImmediate(row.form)) return false;
        // A row flagged NoV must not use a form for which VexFormUsesV is true. vmovups (VW with
        // NoV) passes, while adding NoV to a VHW row such as vaddps would stop the build.
        if ((row.flags & VexNoV) && VexFormUsesV(row.form)) return false;
        // A row cannot require both L0 and L1, so a row with both flags set is rejected.
        if ((row.flags & (VexL0 | VexL1)) == (VexL0 | VexL1)) return false;
        // The same rule for W0 and W1. Fma4 (VexW1Swaps) is a separate bit and is not part of this
        // pair.
        if ((row.flags & (VexW0 | VexW1)) == (VexW0 | VexW1)) return false;
        // A row may be limited to the memory form or to the register form, but not to both.
        if ((row.flags & (VexMemory | VexRegister)) == (VexMemory | VexRegister)) return false;
        // A '/' in the name marks two mnemonics in one row, such as "vpsrlvd/vpsrlvq" or
        // "vzeroupper/vzeroall".
        const bool slash = row.name.find('/') != std::string_view::npos;
        // The slash and the flags must agree both ways: a slashed name needs ByW or ByL, and a ByW
        // or ByL row needs a slashed name. "vpsrlvd/vpsrlvq" carries ByW and "vzeroupper/vzeroall"
        // carries ByL. A ByW row with a plain name fails, and so does vpsravd with a slash but
        // only W0.
        if (slash != ((row.flags & (VexByW | VexByL)) != 0)) return false;
        // Each group name in the table holds eight fields split by seven '|', with empty fields
        // for unused slots, as in "|blsr|blsmsk|blsi||||". This check only matches the presence of
        // '|' against Grp, in both directions.
        if ((row.name.find('|') != std::string_view::npos) != ((row.flags & VexGroup) != 0))
            return false;
    }
    // Reached only when every row has passed every check above.
    return true;
}
// For this assertion to compile, RowsAreSound and everything it calls (Key, VexFormHasImmediate,
// VexFormUsesV, string_view::find) must stay usable in a constant expression.
static_assert(RowsAreSound(), "a VEX row breaks the order or the form rules");

} // namespace

// Looks up the row for a decoded (map, opcode, prefix code) triple. It returns a pointer into the
// static table, valid for the whole run, or nullptr when no row matches. Examples of no match: map
// 0 or 4, opcode 0x77 with prefix 1, or any opcode that has no VEX row.
const TVexRow* FindVexRow(uint8_t map, uint8_t opcode, uint8_t pp) {
    // Uses the same packing as Key, and the two must stay in step or every lookup would miss. Each
    // argument is a uint8_t, so no field can spill into its neighbour.
    const int key = (map << 16) | (opcode << 8) | pp;
    // Searches the half-open range [low, high) over all rows. If the range is empty, the loop does
    // not run and the check after it returns nullptr.
    std::size_t low = 0, high = std::size(Rows);
    while (low < high) { // binary search over the sorted rows
        // The table holds a few hundred rows, so low + high cannot overflow a size_t.
        const std::size_t middle = (low + high) / 2;
        // Lower-bound step: rows whose key is below the search key are dropped. The loop ends on
        // the first row whose key is not less than the search key, or at the end of the table.
        if (Key(Rows[middle]) < key)
            low = middle + 1;
        else
            high = middle;
    }
    // The lower bound may land on a larger key or past the end, so the key must be compared for
    // equality. Example: map 1, opcode 0x52, pp 1 packs to 0x15201. The search stops on vrsqrtss
    // at 0x15202, which differs, so the result is nullptr.
    return low < std::size(Rows) && Key(Rows[low]) == key ? &Rows[low] : nullptr;
}

} // namespace X86
