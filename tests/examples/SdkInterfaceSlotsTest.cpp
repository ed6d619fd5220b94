// The network and XML interfaces are binary contracts with separately built
// mods, like the core's own: every operation must sit in the slot its
// header gives it.
#include "CNetServerInterface.h"
#include "CXMLInterface.h"
#include "VirtualSlot.h"

#include <cstddef>

// An operation is called by its position in the class's table of virtual functions, so a mod built
// earlier calls whatever now stands at the number it was compiled with. Moving, inserting or
// removing a virtual function therefore has to show up here, even though the core itself would
// still compile and run.
TEST(SdkInterfaceSlots, NetworkInterfaceOperationsSitInTheirSlots)
{
    // The order of the entries is the expectation; the name beside each slot tells which operation
    // moved. Swapping two entries to make the test pass would only hide a changed contract.
    ExpectSlotOrder({
        { "OpenUdpSocket", SlotOf(&CNetServerInterface::OpenUdpSocket) },
        { "CloseSocket", SlotOf(&CNetServerInterface::CloseSocket) },
        { "GetLocalPort", SlotOf(&CNetServerInterface::GetLocalPort) },
        { "ReceiveFrom", SlotOf(&CNetServerInterface::ReceiveFrom) },
        { "SendTo", SlotOf(&CNetServerInterface::SendTo) },
        { "HasPendingData", SlotOf(&CNetServerInterface::HasPendingData) },
        { "FormatAddress", SlotOf(&CNetServerInterface::FormatAddress) },
        { "GetWaitDescriptor", SlotOf(&CNetServerInterface::GetWaitDescriptor) },
        { "OpenTcpListener", SlotOf(&CNetServerInterface::OpenTcpListener) },
        { "AcceptConnection", SlotOf(&CNetServerInterface::AcceptConnection) },
        { "Receive", SlotOf(&CNetServerInterface::Receive) },
        { "Send", SlotOf(&CNetServerInterface::Send) },
        { "GetPeerAddress", SlotOf(&CNetServerInterface::GetPeerAddress) },
        { "HasPendingDataOnAny", SlotOf(&CNetServerInterface::HasPendingDataOnAny) },
        { "TakeReport", SlotOf(&CNetServerInterface::TakeReport) },
    });
    // The address record has one layout in 32-bit and 64-bit builds.
    EXPECT_EQ(offsetof(SNetAddress, usPort), 2u);
    // Written as plain byte offsets, so that a member added or widened before either one fails
    // here, which the slot checks above cannot notice.
    EXPECT_EQ(offsetof(SNetAddress, ucAddress), 4u);
}

// Three classes are checked, each with a table of its own, so each gets a separate list.
TEST(SdkInterfaceSlots, XmlInterfaceOperationsSitInTheirSlots)
{
    // The interface's own operations. The file and node objects have separate tables, so a change
    // here leaves their slots alone.
    ExpectSlotOrder({
        { "LoadFile", SlotOf(&CXMLInterface::LoadFile) },
        { "CreateFile", SlotOf(&CXMLInterface::CreateFile) },
        { "CloseFile", SlotOf(&CXMLInterface::CloseFile) },
        { "GetModDirectory", SlotOf(&CXMLInterface::GetModDirectory) },
    });
    // A mod calls these on a file object, so their order is as fixed as that of the interface.
    ExpectSlotOrder({
        { "GetPath", SlotOf(&CXMLFile::GetPath) },
        { "GetRootNode", SlotOf(&CXMLFile::GetRootNode) },
        { "CreateRootNode", SlotOf(&CXMLFile::CreateRootNode) },
        { "Save", SlotOf(&CXMLFile::Save) },
    });
    // The longest of the three lists. An operation put in next to a related one, say beside
    // GetChild, would shift those after it, down to GetLine.
    ExpectSlotOrder({
        { "GetName", SlotOf(&CXMLNode::GetName) },
        { "GetText", SlotOf(&CXMLNode::GetText) },
        { "SetText", SlotOf(&CXMLNode::SetText) },
        { "GetChildCount", SlotOf(&CXMLNode::GetChildCount) },
        { "GetChild", SlotOf(&CXMLNode::GetChild) },
        { "FindChild", SlotOf(&CXMLNode::FindChild) },
        { "CreateChild", SlotOf(&CXMLNode::CreateChild) },
        { "DeleteChild", SlotOf(&CXMLNode::DeleteChild) },
        { "GetAttributeCount", SlotOf(&CXMLNode::GetAttributeCount) },
        { "GetAttributeName", SlotOf(&CXMLNode::GetAttributeName) },
        { "GetAttributeValue", SlotOf(&CXMLNode::GetAttributeValue) },
        { "SetAttribute", SlotOf(&CXMLNode::SetAttribute) },
        { "RemoveAttribute", SlotOf(&CXMLNode::RemoveAttribute) },
        { "GetLine", SlotOf(&CXMLNode::GetLine) },
    });
}
