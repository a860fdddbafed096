#pragma once

class IComponentDiscNotify;

// Where the application enters the listeners for discovery news.
class IDiscoveryRegistry
{
public:
    // False for null or a listener entered already.
    virtual bool RegisterListener(IComponentDiscNotify *listener) = 0;
    // False for null or a listener not entered.
    virtual bool UnregisterListener(IComponentDiscNotify *listener) = 0;

    virtual ~IDiscoveryRegistry() = default;
};
