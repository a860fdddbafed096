#pragma once

// Changes the texts a component publishes through discovery. A text of 255
// characters or more does not fit the record and is refused.
class IDiscDataNotify
{
public:
    virtual bool SetUACN(const char *text) = 0;
    virtual bool SetDMPValues(const char *text) = 0;

    virtual ~IDiscDataNotify() = default;
};
