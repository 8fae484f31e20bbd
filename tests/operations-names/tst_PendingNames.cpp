/*
 * Plays the two readers of a project's names against ml::CPendingNames: Claim followed by Publish
 * or Abandon on the worker's side, and Take on the registry's side. Each test builds the object on
 * a counting read function, so the taken pairs and the call count together show whose reading was
 * used. The published list has one pair more than the read one, which keeps the two sources apart.
 * The last two tests call Take on a second thread while the test thread acts as the worker.
 */
#include "operations/units/PendingNames.h"

#include <atomic>
#include <thread>

#include <QtTest>

// Who reads the project's names, the sender's worker or the registry, and that the registry gets
// them exactly once, whichever comes first.

namespace
{
using CPairs = ml::CPendingNames::CPairs;

const CPairs kRead = {{QStringLiteral("m1"), QStringLiteral("Oak")}};
const CPairs kPublished = {{QStringLiteral("m1"), QStringLiteral("Oak")},
                           {QStringLiteral("m2"), QStringLiteral("Ash")}};

struct CCountingRead
{
    // Shared with the closure from Fn, so the count stays readable after the closure is handed
    // over; atomic because Take may run the read on another thread.
    std::shared_ptr<std::atomic<int>> pCalls = std::make_shared<std::atomic<int>>(0);
    ml::CPendingNames::FnRead Fn() const
    {
        return [pCalls = pCalls] {
            ++*pCalls;
            return kRead;
        };
    }
};
} // namespace

class TestPendingNames final : public QObject
{
    Q_OBJECT

private slots:
    void takenBeforeTheWorkerCameIsReadByTheRegistry()
    {
        CCountingRead read;
        ml::CPendingNames pending(read.Fn());
        QCOMPARE(pending.Take(), kRead);
        QCOMPARE(read.pCalls->load(), 1);
        // The worker, coming later, has nothing to read, and a second take gets nothing.
        QVERIFY(!pending.Claim());
        QVERIFY(pending.Take().empty());
        QCOMPARE(read.pCalls->load(), 1);
    }

    void publishedNamesAreTakenWithoutReading()
    {
        CCountingRead read;
        ml::CPendingNames pending(read.Fn());
        QVERIFY(!pending.IsReady());
        QVERIFY(pending.Claim());
        QVERIFY(!pending.Claim());
        pending.Publish(kPublished);
        QVERIFY(pending.IsReady());
        QCOMPARE(pending.Take(), kPublished);
        QVERIFY(pending.Take().empty());
        QCOMPARE(read.pCalls->load(), 0);
    }

    void abandonedReadingFallsBackToTheRegistry()
    {
        CCountingRead read;
        ml::CPendingNames pending(read.Fn());
        QVERIFY(pending.Claim());
        pending.Abandon();
        // A publish after giving up changes nothing.
        pending.Publish(kPublished);
        QCOMPARE(pending.Take(), kRead);
        QCOMPARE(read.pCalls->load(), 1);
    }

    void takeWaitsForTheWorkersReading()
    {
        CCountingRead read;
        ml::CPendingNames pending(read.Fn());
        QVERIFY(pending.Claim());
        std::atomic<bool> bTaking{false};
        CPairs vecTaken;
        std::thread registry([&] {
            bTaking = true;
            vecTaken = pending.Take();
        });
        // The flag is set just before Take, so Publish may come before or during the wait; both
        // must give kPublished.
        while (!bTaking)
        {
            std::this_thread::yield();
        }
        pending.Publish(kPublished);
        registry.join();
        QCOMPARE(vecTaken, kPublished);
        QCOMPARE(read.pCalls->load(), 0);
    }

    void takeWaitingWhenTheWorkerGivesUpReadsItself()
    {
        CCountingRead read;
        ml::CPendingNames pending(read.Fn());
        QVERIFY(pending.Claim());
        CPairs vecTaken;
        // Abandon may land before Take or while it waits, with the same result expected. No check
        // stands before join, since a failing one returns and would destroy a joinable thread.
        std::thread registry([&] { vecTaken = pending.Take(); });
        pending.Abandon();
        registry.join();
        QCOMPARE(vecTaken, kRead);
    }
};

QTEST_GUILESS_MAIN(TestPendingNames)
#include "tst_PendingNames.moc"
