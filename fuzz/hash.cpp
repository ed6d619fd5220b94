// Feeds arbitrary input to every digest in two pieces split where the input
// says, on the portable and on the accelerated block functions, and stops
// when any of them disagrees with the one-shot digest; also runs the input
// through HexToBytes and checks the hex round trip.
#include "SharedUtil.Hash.h"
#include "SharedUtil.Md5.h"
#include "SharedUtil.Sha1.h"
#include "SharedUtil.Sha2.h"
#include "internal/SharedUtil.HashBlocks.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace SharedUtil;

namespace
{
    // The context is initialised again after the first final call, so one object serves both
    // digests. Only uiDigestSize bytes are compared, because a shorter digest does not fill the
    // 64-byte buffers.
    template <typename CONTEXT>
    void CheckSplit(void (*pfnInit)(CONTEXT&), void (*pfnUpdate)(CONTEXT&, const void*, uint32_t), void (*pfnFinal)(CONTEXT&, unsigned char*),
                    size_t uiDigestSize, const uint8_t* pData, size_t uiSize, size_t uiSplit)
    {
        unsigned char whole[64], pieces[64];
        CONTEXT       context;
        pfnInit(context);
        pfnUpdate(context, pData, static_cast<uint32_t>(uiSize));
        pfnFinal(context, whole);
        pfnInit(context);
        pfnUpdate(context, pData, static_cast<uint32_t>(uiSplit));
        pfnUpdate(context, pData + uiSplit, static_cast<uint32_t>(uiSize - uiSplit));
        pfnFinal(context, pieces);
        if (memcmp(whole, pieces, uiDigestSize) != 0)
            abort();
    }

    // Joins the hex digests of algorithms 0 to 5, so that one comparison covers them all.
    SString AllDigests(const uint8_t* pData, size_t uiSize)
    {
        SString strAll;
        for (int i = 0; i <= 5; ++i)
            strAll += HashToHex(static_cast<HashAlgorithm>(i), pData, static_cast<uint32_t>(uiSize));
        return strAll;
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t uiSize)
{
    // The remainder by uiSize + 1 lets the split fall on either end: with 3 bytes and a first byte
    // of 7, 7 % 4 = 3 leaves an empty second piece. Empty input has no first byte to read.
    const size_t uiSplit = uiSize ? pData[0] % (uiSize + 1) : 0;
    for (bool bPortable : {true, false})
    {
        HashBlocks::SetPortableOnly(bPortable);
        CheckSplit<Md5Context>(Md5Init, Md5Update, Md5Final, 16, pData, uiSize, uiSplit);
        CheckSplit<Sha1Context>(Sha1Init, Sha1Update, Sha1Final, 20, pData, uiSize, uiSplit);
        // SHA-224 shares the context and update of SHA-256 and differs in init and final; SHA-384
        // does the same with SHA-512.
        CheckSplit<Sha256Context>(Sha224Init, Sha256Update, Sha224Final, 28, pData, uiSize, uiSplit);
        CheckSplit<Sha256Context>(Sha256Init, Sha256Update, Sha256Final, 32, pData, uiSize, uiSplit);
        CheckSplit<Sha512Context>(Sha384Init, Sha512Update, Sha384Final, 48, pData, uiSize, uiSplit);
        CheckSplit<Sha512Context>(Sha512Init, Sha512Update, Sha512Final, 64, pData, uiSize, uiSplit);
    }
    // The loop above compares digests only within one setting; this compares the two settings with
    // each other.
    HashBlocks::SetPortableOnly(true);
    const SString strPortable = AllDigests(pData, uiSize);
    HashBlocks::SetPortableOnly(false);
    if (AllDigests(pData, uiSize) != strPortable)
        abort();

    const SString              strText(std::string(reinterpret_cast<const char*>(pData), uiSize));
    // The extra byte keeps the vector non-empty when uiSplit is 0, so data() points at storage.
    std::vector<unsigned char> out(uiSplit + 1);
    HexToBytes(strText, out.data(), static_cast<uint32_t>(uiSplit));
    std::vector<unsigned char> back(uiSize);
    HexToBytes(BytesToHex(pData, static_cast<uint32_t>(uiSize)), back.data(), static_cast<uint32_t>(uiSize));
    // An empty vector's data() may be null, so memcmp is skipped for empty input.
    if (uiSize && memcmp(back.data(), pData, uiSize) != 0)
        abort();
    return 0;
}
