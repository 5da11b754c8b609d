/*
 * Keeps each relayed connection's two sockets as adjacent records, the client at index i and the
 * server at i+1. Adding appends the pair, and removing moves the last pair into the hole. Each
 * record owns its socket, which is closed when the record is released.
 */
#include "relay/connection_table.h"

#include "common/relay_messages.h"
#include "platform/memory.h"
#include "relay/alert.h"

namespace vx {

namespace {

void Release(ConnectionRecord* record) {
  net::Close(record->sock);
  FreeBlock(record);
}

}  // namespace

int AddConnectionPair(net::Socket client, net::Socket server, ConnectionTable* table) {
  // Never written past its 64 entries, whatever the caller does.
  if (table->count > MAX_CONNECTION_RECORDS - 2)
    return 0;
  // Both records are allocated before either is stored. If the second allocation fails, the first
  // is freed and the table is left unchanged.
  auto* first = static_cast<ConnectionRecord*>(AllocZeroed(sizeof(ConnectionRecord)));
  if (first == nullptr) {
    RaiseRelayAlert(kMsgOutOfMemory);
    return 0;
  }
  auto* second = static_cast<ConnectionRecord*>(AllocZeroed(sizeof(ConnectionRecord)));
  if (second == nullptr) {
    FreeBlock(first);
    RaiseRelayAlert(kMsgOutOfMemory);
    return 0;
  }
  first->sock = client;
  second->sock = server;
  first->bytesSent = first->bytesHeld = 0;
  second->bytesSent = second->bytesHeld = 0;
  table->records[table->count] = first;
  table->records[table->count + 1] = second;
  table->count += 2;
  return 1;
}

void RemoveConnectionPair(int index, ConnectionTable* table) {
  Release(table->records[index]);
  Release(table->records[index + 1]);
  if (table->count >= 2) {
    // When the removed pair is the last one, it is copied onto itself, which changes nothing.
    table->records[index] = table->records[table->count - 2];
    table->records[index + 1] = table->records[table->count - 1];
  }
  if (table->count != 0)
    table->count -= 2;
}

int CloseAllConnections(ConnectionTable* table) {
  for (int i = 0; i < table->count; ++i)
    Release(table->records[i]);
  // Ends with net::Cleanup; on Windows this undoes WSAStartup.
  net::Cleanup();
  return 1;
}

}  // namespace vx
