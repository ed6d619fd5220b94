// XteaDecodeString on arbitrary bytes: the first byte chooses how many of the
// following bytes form the key (0-20), the rest is the data. Decoding must
// give one word less than the data's whole words, and encoding the data and
// decoding it again must give the data back with its zero padding.
#include "SharedUtil.Xtea.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t uiSize)
{
    if (uiSize == 0)
        return 0;
    const size_t uiKeyLength = pData[0] % 21 < uiSize - 1 ? pData[0] % 21 : uiSize - 1;
    const SString strKey(std::string(reinterpret_cast<const char*>(pData) + 1, uiKeyLength));
    const SString strData(std::string(reinterpret_cast<const char*>(pData) + 1 + uiKeyLength, uiSize - 1 - uiKeyLength));

    SString strDecoded;
    SharedUtil::XteaDecodeString(strData, strKey, &strDecoded);
    const size_t uiExpected = strData.size() < 8 ? 0 : strData.size() / 4 * 4 - 4;
    if (strDecoded.size() != uiExpected)
        abort();

    SString strEncoded, strRoundTrip;
    SharedUtil::XteaEncodeString(strData, strKey, &strEncoded);
    SharedUtil::XteaDecodeString(strEncoded, strKey, &strRoundTrip);
    const size_t uiPadded = (strData.size() + 3) / 4 * 4;
    if (strRoundTrip.size() != uiPadded || strRoundTrip.compare(0, strData.size(), strData) != 0 ||
        strRoundTrip.find_first_not_of('\0', strData.size()) != std::string::npos)
        abort();
    return 0;
}
