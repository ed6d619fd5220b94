/*
 * Sends the pending crash dumps of one directory to the collector and then deletes old finished
 * ones. RunUploads lists the directory, takes the ledger's lock, reads which names are done and
 * lists again before it hands the remaining dumps to SendOne one at a time. SendOne opens the
 * dump, builds the form, retries when told to, and writes the outcome through Record. Its
 * EDumpResult decides whether the dump joins the done set, is dropped as gone, or counts as left,
 * and whether the loop goes on. RemoveOldDumps comes last, because its plan needs the done set
 * with this run's additions.
 */
#include "UploadRun.h"

#include "CCollectorClient.h"
#include "CUploadLedger.h"
#include "DumpFiles.h"
#include "ReportSection.h"
#include "Retention.h"
#include "SharedUtil.File.h"
#include "SharedUtil.Path.h"
#include "StopSignal.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
    // Tries after the first, and the pauses before them.
    constexpr int  RETRIES = 3;
    // Indexed by the number of the try that just failed, so a dump that keeps failing waits 1 + 2
    // + 4 = 7 s over four tries unless the collector names its own pause.
    constexpr int  RETRY_PAUSE_SECONDS[RETRIES] = { 1, 2, 4 };
    // A requested pause of exactly 60 s is still waited out; 61 s ends the tries for this dump.
    constexpr long MAX_RETRY_AFTER_SECONDS = 60;

    // Done and Gone leave nothing to do for a dump, while the other three count as left.
    // Unreachable and Stopped also end the run's sending loop.
    enum class EDumpResult
    {
        Done,          // in the ledger now
        Pending,       // not sent, or sent and not recorded
        Unreachable,   // the collector gave no answer: the rest wait too
        Gone,          // removed since the listing
        Stopped,
    };

    double Mebibytes(uint64_t ullBytes)
    {
        return static_cast<double>(ullBytes) / (1024.0 * 1024.0);
    }

    // Status 0 means that no HTTP answer came, so the transport error is shown in place of a
    // status and body.
    SString AnswerText(const SCollectorAnswer& answer)
    {
        if (answer.iStatus == 0)
            return "the collector gave no answer (" + answer.strTransportError + ")";
        return SString("the collector answered %d: ", answer.iStatus) + "\"" + QuoteBody(answer.strBody) + "\"";
    }

    // A false return means the ledger does not hold the outcome, and callers must then report the
    // dump as pending. That holds even after a successful upload, so such a dump is sent again by
    // a later run.
    bool Record(CUploadLedger& ledger, const SString& strDump, ELedgerOutcome eOutcome, int iStatus, const SString& strCrashId)
    {
        SLedgerEntry entry;
        entry.strTime = UtcTimeText(time(nullptr));
        entry.strDump = strDump;
        entry.eOutcome = eOutcome;
        entry.iStatus = iStatus;
        entry.strCrashId = strCrashId;
        SString strError;
        if (ledger.Append(entry, strError))
            return true;
        printf("%s: %s; it stays pending\n", strDump.c_str(), strError.c_str());
        return false;
    }

    // The crash's report from its per-crash log, when one can be found.
    void AddReport(const SString& strDirectory, const SDumpFile& dump, SUploadForm& form)
    {
        const SString strLogName = ReportLogName(dump.name);
        SString       strLog;
        SString       strReport;
        // Both report fields are set together or not at all. Without a log, or without a section
        // for this copy number, the dump still goes out, only without a report.
        if (SharedUtil::FileLoad(SharedUtil::JoinPath(strDirectory, strLogName), strLog) && FindReportSection(strLog, dump.name.iCopy, strReport))
        {
            form.strReport = strReport;
            form.strReportName = strLogName;
        }
    }

    // Apart from the early returns, which close the descriptor themselves, it stays open across
    // all tries and is closed once after the loop.
    EDumpResult SendOne(const SUploadOptions& options, const SDumpFile& dump, CCollectorClient& client, CUploadLedger& ledger)
    {
        const char*   szName = dump.strName.c_str();
        const SString strPath = SharedUtil::JoinPath(options.strDirectory, dump.strName);
        // O_NOFOLLOW makes the open fail when the name is a symbolic link, so a link's target is
        // never uploaded; that failure leaves the dump pending.
        const int     iFd = open(strPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (iFd < 0)
        {
            if (errno == ENOENT)
            {
                printf("%s: gone before it was sent (removed during the run)\n", szName);
                return EDumpResult::Gone;
            }
            printf("%s: cannot open it: %s; it stays pending\n", szName, strerror(errno));
            return EDumpResult::Pending;
        }
        struct stat info = {};
        if (fstat(iFd, &info) != 0)
            info.st_size = 0;
        const uint64_t ullSize = static_cast<uint64_t>(info.st_size);
        // A dump of exactly the limit is still sent. With the default limit of 52428800 bytes, one
        // byte more is refused here.
        if (ullSize > options.ullMaxBytes)
        {
            close(iFd);
            printf("%s: too large (%.1f MiB, the limit is %.1f MiB); refused here, not sent\n", szName, Mebibytes(ullSize),
                   Mebibytes(options.ullMaxBytes));
            // Recorded with status 0, since no collector was asked. Once in the ledger the dump
            // counts as done and no longer holds the run's result at false.
            return Record(ledger, dump.strName, ELedgerOutcome::TooLarge, 0, "") ? EDumpResult::Done : EDumpResult::Pending;
        }

        SUploadForm form;
        form.strDumpName = dump.strName;
        form.iDumpFd = iFd;
        form.ullDumpSize = ullSize;
        form.strVersion = dump.name.strVersion;
        AddReport(options.strDirectory, dump, form);

        SCollectorAnswer answer;
        EAnswerKind      eKind = EAnswerKind::Failed;
        for (int iTry = 0;; ++iTry)
        {
            answer = client.Send(form);
            eKind = ClassifyAnswer(answer);
            // The last try must leave here, before the pause lookup: iTry == 3 would index past
            // the three pauses.
            if (answer.bStopped || eKind != EAnswerKind::TryAgain || iTry == RETRIES)
                break;
            long lPause = RETRY_PAUSE_SECONDS[iTry];
            if (answer.lRetryAfterSeconds > MAX_RETRY_AFTER_SECONDS)
            {
                printf("%s: %s and asks for a pause of %ld s; it stays pending for the next run\n", szName,
                       AnswerText(answer).c_str(), answer.lRetryAfterSeconds);
                close(iFd);
                return EDumpResult::Pending;
            }
            // Zero is a valid request and means trying again at once; a negative value leaves the
            // pause from the table. The cap above keeps the milliseconds at 60000 or less, which
            // fits an int.
            if (answer.lRetryAfterSeconds >= 0)
                lPause = answer.lRetryAfterSeconds;
            printf("%s: %s; trying again in %ld s\n", szName, AnswerText(answer).c_str(), lPause);
            if (!SleepUnlessStopped(static_cast<int>(lPause * 1000)))
            {
                // Marks a stop during the pause the same way as one during Send, so the check
                // after the loop handles both.
                answer.bStopped = true;
                break;
            }
        }
        close(iFd);

        // Tested before eKind, which still says TryAgain after an interrupted pause and would
        // wrongly report that all four tries were used.
        if (answer.bStopped)
        {
            printf("%s: stopped before the collector answered; it stays pending\n", szName);
            return EDumpResult::Stopped;
        }
        switch (eKind)
        {
            case EAnswerKind::Done:
            {
                const SString strId = ReadCrashId(answer.strBody);
                // The ledger comes first, so the line saying "uploaded" appears only for a dump
                // that is recorded.
                if (!Record(ledger, dump.strName, ELedgerOutcome::Uploaded, answer.iStatus, strId))
                    return EDumpResult::Pending;
                printf("%s: uploaded (%d), crash id %s\n", szName, answer.iStatus, strId.empty() ? "none given" : strId.c_str());
                return EDumpResult::Done;
            }
            case EAnswerKind::Refused:
                if (!Record(ledger, dump.strName, ELedgerOutcome::Refused, answer.iStatus, ""))
                    return EDumpResult::Pending;
                printf("%s: refused: %s; it is not sent again\n", szName, AnswerText(answer).c_str());
                return EDumpResult::Done;
            case EAnswerKind::TryAgain:
                printf("%s: not taken after %d tries: %s; it stays pending\n", szName, RETRIES + 1, AnswerText(answer).c_str());
                // Without any HTTP answer the other dumps would fail alike, each after its own
                // pauses, so the run stops sending. An answer with a status concerns this dump
                // only, and the next one is tried.
                return answer.iStatus == 0 ? EDumpResult::Unreachable : EDumpResult::Pending;
            case EAnswerKind::Failed:
                break;
        }
        printf("%s: not sent: %s; it stays pending\n", szName, AnswerText(answer).c_str());
        return EDumpResult::Pending;
    }

    void RemoveOldDumps(const SUploadOptions& options, const std::vector<SDumpFile>& dumps, const std::set<SString>& done)
    {
        const SRetentionPlan plan = PlanRetention(dumps, done, options.uiKeep);
        for (const SString& strName : plan.dumps)
        {
            // A file that is already missing counts as removed. Other failures are printed and the
            // loop goes on; they do not change the run's result.
            if (unlink(SharedUtil::JoinPath(options.strDirectory, strName).c_str()) == 0 || errno == ENOENT)
                printf("%s: removed (done, and older than the newest %zu done)\n", strName.c_str(), options.uiKeep);
            else
                printf("%s: cannot remove it: %s\n", strName.c_str(), strerror(errno));
        }
        for (const SString& strName : plan.logs)
            if (unlink(SharedUtil::JoinPath(options.strDirectory, strName).c_str()) != 0 && errno != ENOENT)
                printf("%s: cannot remove it: %s\n", strName.c_str(), strerror(errno));
    }
}

bool RunUploads(const SUploadOptions& options, CCollectorClient& client)
{
    const char*            szDirectory = options.strDirectory.c_str();
    std::vector<SDumpFile> dumps;
    SString                strError;
    if (!ListDumps(options.strDirectory, dumps, strError))
    {
        fprintf(stderr, "kvx-crash-upload: cannot read the dump directory %s: %s\n", szDirectory, strError.c_str());
        return false;
    }
    CUploadLedger ledger;
    if (!ledger.Open(options.strDirectory, strError))
    {
        fprintf(stderr, "kvx-crash-upload: %s\n", strError.c_str());
        return false;
    }
    if (!ledger.Lock())
        return false;

    // Listed again under the lock: another uploader may have finished or
    // the core written a dump meanwhile.
    std::set<SString>    done;
    std::vector<SString> problems;
    if (!ledger.Read(done, problems, strError) || !ListDumps(options.strDirectory, dumps, strError))
    {
        fprintf(stderr, "kvx-crash-upload: %s: %s\n", szDirectory, strError.c_str());
        return false;
    }
    // Problems found in the ledger are only reported; the run goes on with the names that were
    // read.
    for (const SString& strProblem : problems)
        fprintf(stderr, "kvx-crash-upload: %s/%s\n", szDirectory, strProblem.c_str());

    std::vector<SDumpFile> pending;
    for (const SDumpFile& dump : dumps)
        if (!done.count(dump.strName))
            pending.push_back(dump);
    if (!pending.empty())
        printf("kvx-crash-upload: %zu pending in %s, to %s\n", pending.size(), szDirectory, client.GetShownUrl().c_str());

    size_t                 uiLeft = 0;
    std::vector<SDumpFile> present;
    std::set<SString>      gone;
    for (size_t i = 0; i < pending.size(); ++i)
    {
        const EDumpResult eResult = SendOne(options, pending[i], client, ledger);
        if (eResult == EDumpResult::Done)
            done.insert(pending[i].strName);
        else if (eResult == EDumpResult::Gone)
            gone.insert(pending[i].strName);
        else
            ++uiLeft;
        // The current dump is already in uiLeft, so only those after it are added. With 5 pending
        // and the second unreachable after a first success, uiRest is 5 - 1 - 1 = 3 and uiLeft
        // ends at 4.
        if (eResult == EDumpResult::Unreachable || eResult == EDumpResult::Stopped)
        {
            const size_t uiRest = pending.size() - i - 1;
            if (uiRest > 0)
                printf("kvx-crash-upload: %zu more stay pending for the next run\n", uiRest);
            uiLeft += uiRest;
            break;
        }
    }

    for (const SDumpFile& dump : dumps)
        if (!gone.count(dump.strName))
            present.push_back(dump);
    // Runs even when sending was cut short, so dumps finished earlier are still cleaned up.
    RemoveOldDumps(options, present, done);
    // Refused and too large dumps do not count as left, so true does not mean that everything was
    // uploaded.
    return uiLeft == 0;
}
