#include "bridge/VeskAgentProxy.h"

#include "bridge/BridgeLog.h"
#include "bridge/CVeskAcnDevice.h"
#include "bridge/VeskInteractor.h"

#include <QTimer>

namespace {

using namespace BridgeLog;

} // namespace

VeskAgentProxy::VeskAgentProxy(BridgeSettings settings, BridgeBringUp::Seams seams, QObject *parent)
    : QThread(parent), m_timer(new QTimer(this)), m_bringUp(std::move(settings), std::move(seams))
{
    setObjectName(QStringLiteral("VeskAgentProxy"));
    m_timer->setInterval(BridgeTickCycle::kTickMs);
    // The timer is this object's child, so it moves along.
    moveToThread(this);
    connect(this, &VeskAgentProxy::EnableTimer, m_timer, QOverload<>::of(&QTimer::start));
    connect(this, &VeskAgentProxy::DisableTimer, m_timer, &QTimer::stop);
    connect(m_timer, &QTimer::timeout, this, &VeskAgentProxy::TimeOut);
}

VeskAgentProxy::~VeskAgentProxy()
{
    endAgent();
}

void VeskAgentProxy::setRegistration(bool slp)
{
    m_bringUp.SetSlpRegistration(slp);
}

void VeskAgentProxy::run()
{
    if (m_started.load())
        return;
    if (m_bringUp.BringUp() != BridgeBringUp::Result::kStarted)
        return;
    m_started.store(true);
    emit EnableTimer();
    exec();
}

void VeskAgentProxy::endAgent()
{
    if (!isRunning())
        return;
    QMetaObject::invokeMethod(this, &VeskAgentProxy::TerminateProxy, Qt::QueuedConnection);
    if (wait(kEndWarnMs))
        return;
    warn(kProxy + QStringLiteral("VeskAgentProxy: the bridge is still being taken down; waiting for it"));
    wait();
}

void VeskAgentProxy::publishLinkPort()
{
    const CVeskAcnDevice *bridge = m_bringUp.GetBridgeDevice();
    const VeskInteractor *link = bridge ? bridge->Interactor() : nullptr;
    m_linkPort.store(link ? link->localPort() : 0);
}

void VeskAgentProxy::TimeOut()
{
    // The link connects on its own thread some time after the bring-up.
    publishLinkPort();
    CVeskAcnDevice *bridge = m_bringUp.GetBridgeDevice();
    if (!bridge)
        return;
    const BridgeTickCycle::Step step = m_cycle.Tick(bridge->IsOtherProxySeen());
    switch (step.action) {
    case BridgeTickCycle::kLinkInfo:
        bridge->Link().SendLinkInfo();
        break;
    case BridgeTickCycle::kSweep:
        bridge->CheckCommandTimeouts();
        break;
    case BridgeTickCycle::kDeviceList:
        bridge->Link().RequestDeviceList();
        break;
    case BridgeTickCycle::kNothing:
        break;
    }
    bridge->ScanTick();
    if (step.terminate) {
        warn(kProxy + QStringLiteral("Terminating application because another instance is running"));
        TerminateProxyApplicationNow();
    }
}

void VeskAgentProxy::TerminateProxyApplicationNow()
{
    m_timer->stop();
    emit DisableTimer();
    warn(kProxy + QStringLiteral("VeskAgentProxy::TerminateProxyApplicationNow"));
    // Before command 10 leaves, so that the router knows where it comes from.
    publishLinkPort();
    if (CVeskAcnDevice *bridge = m_bringUp.GetBridgeDevice())
        bridge->Link().TerminateApp();
}

void VeskAgentProxy::TerminateProxy()
{
    if (m_terminated.exchange(true))
        return;
    warn(kProxy + QStringLiteral("VeskAgentProxy::TerminateProxy"));
    m_timer->stop();
    m_bringUp.DestroyBridgeObjects();
    m_linkPort.store(0);
    quit();
}
